#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "mev/BridgeContract/JsValue.h"

namespace mev {

/// A JavaScript array of objects that all have the same keys, each object made as the list is
/// read: a long list of alike items (a directory listing) is written without a map, or any
/// value, kept per item. It reads as the JsArray of JsObjects that `toArray` gives, and the
/// bridge writes the same text for it.
///   JsObjectList list({"name", "size"}, names.size(),
///                     [&](std::size_t i, std::span<JsValue> values) {
///                       values[0] = names[i];
///                       values[1] = sizes[i];
///                     });
///   list.toArray() => [{"name": names[0], "size": sizes[0]}, ...]
/// Thread rules: the producer runs on the reader's thread, once per object and reading, in
/// order; what it refers to must outlive every reading (a call's resolve reads it before it
/// returns).
class JsObjectList {
 public:
  /// Sets every one of `values` (in the order of the keys) to the members of object `index`.
  using Producer = std::function<void(std::size_t index, std::span<JsValue> values)>;

  /// `keys` are distinct; each of the `size` objects has exactly these keys.
  JsObjectList(std::vector<std::string> keys, std::size_t size, Producer producer);

  const std::vector<std::string>& keys() const { return keys_; }
  /// Indices into `keys` in the order a JsObject holds them (by key), so the order its members
  /// are written in.   keys {"name", "ctime"} => 1, 0
  const std::vector<std::size_t>& keyOrder() const { return keyOrder_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  /// Makes the values of object `index` into `values`, one per key.
  void valuesOf(std::size_t index, std::span<JsValue> values) const { producer_(index, values); }

  /// The list as JsObjects.
  JsArray toArray() const;

 private:
  std::vector<std::string> keys_;
  std::vector<std::size_t> keyOrder_;
  std::size_t size_;
  Producer producer_;
};

}  // namespace mev

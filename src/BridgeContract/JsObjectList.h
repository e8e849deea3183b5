#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "JsValue.h"

namespace mev {

/// A JavaScript array of objects that all have the same keys, held flat: the keys once, then
/// each object's values in the order of the keys. A long list of alike items (a directory
/// listing) is made and written without a map per item; it reads as the JsArray of JsObjects
/// that `toArray` gives, and the bridge writes the same text for it.
///   JsObjectList list({"name", "size"});
///   auto values = list.addObject();  values[0] = "a.txt";  values[1] = 5;
///   list.toArray() => [{"name": "a.txt", "size": 5}]
/// Thread rules: a value type.
class JsObjectList {
 public:
  /// `keys` are distinct; each object has exactly these keys.
  explicit JsObjectList(std::vector<std::string> keys);

  const std::vector<std::string>& keys() const { return keys_; }
  /// Indices into `keys` in the order a JsObject holds them (by key), so the order its members
  /// are written in.   keys {"name", "ctime"} => 1, 0
  const std::vector<std::size_t>& keyOrder() const { return keyOrder_; }

  std::size_t size() const { return objects_; }
  bool empty() const { return objects_ == 0; }
  void reserve(std::size_t objects) { values_.reserve(objects * keys_.size()); }

  /// Adds an object whose values are all null and returns them, in the order of `keys`, to be
  /// filled in place.
  std::span<JsValue> addObject();
  /// The values of object `index`, in the order of `keys`.
  std::span<const JsValue> valuesOf(std::size_t index) const;

  /// The list as JsObjects.
  JsArray toArray() const;

  friend bool operator==(const JsObjectList& a, const JsObjectList& b) {
    return a.keys_ == b.keys_ && a.values_ == b.values_ && a.objects_ == b.objects_;
  }

 private:
  std::vector<std::string> keys_;
  std::vector<std::size_t> keyOrder_;
  std::vector<JsValue> values_;
  std::size_t objects_ = 0;
};

}  // namespace mev

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "mev/BridgeContract/JsStreamedText.h"

namespace mev {

/// Bytes carried as bytes: a view into a buffer that the value shares (a message read from a
/// page, a block read from a file), never copied when the value is. A channel that carries bytes
/// sends them as they are; one that carries JSON text only writes them as their base64.
///
///   JsBytes bytes(std::string("hi"));   bytes.size() => 2;  bytes.base64() text => "aGk="
///
/// Thread rules: a value; the bytes never change once made.
class JsBytes {
 public:
  JsBytes() = default;
  explicit JsBytes(std::string bytes);
  /// `size` bytes of `owner` from `offset`.
  JsBytes(std::shared_ptr<const std::string> owner, std::size_t offset, std::size_t size);
  /// `size` bytes at `data`, which `owner` keeps (a buffer of any kind).
  JsBytes(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size)
      : owner_(std::move(owner)), data_(data), size_(size) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {data(), size_}; }
  /// The base64 of the bytes, encoded block by block as it is written.
  JsStreamedText base64() const;
  /// The base64 text whole, as a text-only reader takes the value.
  explicit operator std::string() const { return base64().text(); }

  friend bool operator==(const JsBytes& a, const JsBytes& b) {
    return a.data_ == b.data_ && a.size_ == b.size_;
  }

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace mev

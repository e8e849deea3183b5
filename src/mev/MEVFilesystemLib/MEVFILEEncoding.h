#pragma once

#include <optional>
#include <variant>

#include "mev/MEVFilesystemLib/MEVFILEStringEncoding.h"

namespace mev {

/// What a reader asks for: `string` (decode the bytes as text in an encoding) or `byteBuffer`
/// (hand the bytes over undecoded).
///   MEVFILEEncoding::string(MEVFILEStringEncoding::utf8) == MEVFILEEncoding::string(utf8)
///   MEVFILEEncoding::byteBuffer() == MEVFILEEncoding::byteBuffer()
struct MEVFILEEncoding {
  struct String {
    MEVFILEStringEncoding encoding;
    friend bool operator==(const String&, const String&) = default;
  };
  struct ByteBuffer {
    friend bool operator==(const ByteBuffer&, const ByteBuffer&) = default;
  };

  std::variant<String, ByteBuffer> value;

  static MEVFILEEncoding string(MEVFILEStringEncoding encoding) { return {String{encoding}}; }
  static MEVFILEEncoding byteBuffer() { return {ByteBuffer{}}; }

  bool isByteBuffer() const { return std::holds_alternative<ByteBuffer>(value); }
  /// The text encoding of the `string` case; absent for `byteBuffer`.
  std::optional<MEVFILEStringEncoding> stringEncoding() const {
    if (const auto* s = std::get_if<String>(&value)) return s->encoding;
    return std::nullopt;
  }

  friend bool operator==(const MEVFILEEncoding&, const MEVFILEEncoding&) = default;
};

}  // namespace mev

#pragma once

#include <string>
#include <utility>
#include <variant>

#include "mev/MEVFilesystemLib/MEVFILEStringEncoding.h"
#include "mev/platform/foundation/Data.h"

namespace mev {

/// Content together with its form: `byteBuffer` (bytes) or `string` (text and the encoding it is
/// stored in). Reads return it; saveFile and appendData take it.
///   MEVFILEEncodingValueMapper::byteBuffer({0x41})          bytes "A"
///   MEVFILEEncodingValueMapper::string(utf8, "héllo")       text, to be stored as UTF-8
/// Text is always UTF-8 inside the system, whatever encoding it is stored in.
struct MEVFILEEncodingValueMapper {
  struct ByteBuffer {
    platform::Data value;
    friend bool operator==(const ByteBuffer&, const ByteBuffer&) = default;
  };
  struct String {
    MEVFILEStringEncoding encoding;
    std::string value;
    friend bool operator==(const String&, const String&) = default;
  };

  std::variant<ByteBuffer, String> value;

  static MEVFILEEncodingValueMapper byteBuffer(platform::Data value) {
    return {ByteBuffer{std::move(value)}};
  }
  static MEVFILEEncodingValueMapper string(MEVFILEStringEncoding encoding, std::string value) {
    return {String{encoding, std::move(value)}};
  }

  /// The case's payload, or null when the value holds the other case.
  const ByteBuffer* asByteBuffer() const { return std::get_if<ByteBuffer>(&value); }
  const String* asString() const { return std::get_if<String>(&value); }
  ByteBuffer* asByteBuffer() { return std::get_if<ByteBuffer>(&value); }
  String* asString() { return std::get_if<String>(&value); }

  friend bool operator==(const MEVFILEEncodingValueMapper&,
                         const MEVFILEEncodingValueMapper&) = default;
};

}  // namespace mev

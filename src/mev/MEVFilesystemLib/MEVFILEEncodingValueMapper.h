#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "mev/MEVFilesystemLib/MEVFILEStringEncoding.h"
#include "mev/platform/foundation/Base64.h"
#include "mev/platform/foundation/Data.h"

namespace mev {

/// Content together with its form: `byteBuffer` (bytes), `string` (text and the encoding it is
/// stored in) or `base64` (bytes given as checked base64 text held elsewhere, decoded only as
/// they are written). Reads return it; saveFile and appendData take it.
///   MEVFILEEncodingValueMapper::byteBuffer({0x41})          bytes "A"
///   MEVFILEEncodingValueMapper::string(utf8, "héllo")       text, to be stored as UTF-8
///   MEVFILEEncodingValueMapper::base64(line, "QQ==")        bytes "A", decoded as written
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

  struct Base64 {
    /// What keeps `text` (the message it was read from).
    std::shared_ptr<const void> owner;
    /// Strict base64, checked when the value was made.
    std::string_view text;
    friend bool operator==(const Base64& a, const Base64& b) {
      return a.text.data() == b.text.data() && a.text.size() == b.text.size();
    }
  };

  std::variant<ByteBuffer, String, Base64> value;

  static MEVFILEEncodingValueMapper byteBuffer(platform::Data value) {
    return {ByteBuffer{std::move(value)}};
  }
  static MEVFILEEncodingValueMapper string(MEVFILEStringEncoding encoding, std::string value) {
    return {String{encoding, std::move(value)}};
  }

  /// Bytes as the base64 text `text`, which `owner` keeps; absent when it is not strict base64.
  static std::optional<MEVFILEEncodingValueMapper> base64(std::shared_ptr<const void> owner,
                                                          std::string_view text) {
    if (!platform::isBase64(text)) return std::nullopt;
    return MEVFILEEncodingValueMapper{Base64{std::move(owner), text}};
  }

  /// The case's payload, or null when the value holds another case.
  const ByteBuffer* asByteBuffer() const { return std::get_if<ByteBuffer>(&value); }
  const String* asString() const { return std::get_if<String>(&value); }
  const Base64* asBase64() const { return std::get_if<Base64>(&value); }
  ByteBuffer* asByteBuffer() { return std::get_if<ByteBuffer>(&value); }
  String* asString() { return std::get_if<String>(&value); }

  friend bool operator==(const MEVFILEEncodingValueMapper&,
                         const MEVFILEEncodingValueMapper&) = default;
};

}  // namespace mev

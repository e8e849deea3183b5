#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mev/BridgeContract/JsObjectList.h"
#include "mev/BridgeContract/JsValue.h"

namespace mev::platform::bridge {

/// Appends JSON text to a string. Long strings are appended in bulk runs; only what JSON needs
/// is escaped (quote, backslash, control characters), and bytes that are not valid UTF-8 become
/// U+FFFD so that every message stays valid UTF-8.
///   string("a\"b\n")    => "a\"b\n"  (quote and line feed escaped; "é" stays as it is)
///   string("\xFF")      => "\uFFFD" written as its UTF-8 bytes
///   integer(4)          => 4        real(4.5) => 4.5      real(NaN) => null
///   value(JsObject{{"k", JsValue(true)}}) => {"k":true}
/// Integers are written without fraction or exponent.
/// Thread rules: one writer per thread; it only touches its string.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  /// Punctuation and other text known to be JSON already.
  void raw(std::string_view text) { out_.append(text); }
  /// `"key":`
  void key(std::string_view key);
  void string(std::string_view text);
  void integer(std::int64_t number);
  void real(double number);
  void boolean(bool flag) { out_.append(flag ? "true" : "false"); }
  void null() { out_.append("null"); }
  void value(const JsValue& value);
  void object(const JsObject& object);
  void array(const JsArray& array);
  /// The same text as `array` of the list's `toArray`.
  void objectList(const JsObjectList& list);

 private:
  void escapedRun(std::string_view text);
  std::size_t escapeOne(std::string_view text, std::size_t at);

  std::string& out_;
};

}  // namespace mev::platform::bridge

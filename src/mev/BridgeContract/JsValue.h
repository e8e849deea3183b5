#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mev/BridgeContract/JsBytes.h"
#include "mev/BridgeContract/JsStreamedText.h"

namespace mev {

class JsValue;

/// A JavaScript object: text-keyed map of values.
using JsObject = std::map<std::string, JsValue>;
/// A JavaScript array.
using JsArray = std::vector<JsValue>;

/// A JavaScript value: null, flag, number (integer or floating point), text, list or object.
/// Integers that fit in 64 bits are kept as integers; other numbers as doubles. A large text can
/// also be held as a `JsStreamedText`, produced when the value is written, and bytes as `JsBytes`
/// (written as their base64 where only text travels).
class JsValue {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, JsArray,
                               JsObject, JsStreamedText, JsBytes>;

  JsValue() : value_(nullptr) {}
  JsValue(std::nullptr_t) : value_(nullptr) {}
  JsValue(bool b) : value_(b) {}
  JsValue(int i) : value_(static_cast<std::int64_t>(i)) {}
  JsValue(std::int64_t i) : value_(i) {}
  JsValue(std::uint64_t u);  // above INT64_MAX becomes a double
  JsValue(double d) : value_(d) {}
  JsValue(const char* s) : value_(std::string(s)) {}
  JsValue(std::string s) : value_(std::move(s)) {}
  JsValue(JsArray a) : value_(std::move(a)) {}
  JsValue(JsObject o) : value_(std::move(o)) {}
  JsValue(JsStreamedText t) : value_(std::move(t)) {}
  JsValue(JsBytes b) : value_(std::move(b)) {}

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(value_); }
  bool isBool() const { return std::holds_alternative<bool>(value_); }
  bool isNumber() const { return isInteger() || std::holds_alternative<double>(value_); }
  /// Held as an integer (written without fraction).
  bool isInteger() const { return std::holds_alternative<std::int64_t>(value_); }
  bool isString() const { return std::holds_alternative<std::string>(value_); }
  bool isArray() const { return std::holds_alternative<JsArray>(value_); }
  bool isObject() const { return std::holds_alternative<JsObject>(value_); }
  /// A text held by its producer (not a string: `asString` gives null for it).
  bool isStreamedText() const { return std::holds_alternative<JsStreamedText>(value_); }
  /// Bytes (not a string: `asString` gives null for them).
  bool isBytes() const { return std::holds_alternative<JsBytes>(value_); }

  const bool* asBool() const { return std::get_if<bool>(&value_); }
  const std::string* asString() const { return std::get_if<std::string>(&value_); }
  const JsArray* asArray() const { return std::get_if<JsArray>(&value_); }
  const JsObject* asObject() const { return std::get_if<JsObject>(&value_); }
  const JsStreamedText* asStreamedText() const { return std::get_if<JsStreamedText>(&value_); }
  const JsBytes* asBytes() const { return std::get_if<JsBytes>(&value_); }
  /// Any number as a double.
  std::optional<double> asDouble() const;
  /// A number with an integral value that fits in 64 bits (4 and 4.0); absent otherwise.
  std::optional<std::int64_t> asInteger() const;

  const Storage& storage() const { return value_; }
  friend bool operator==(const JsValue&, const JsValue&) = default;

 private:
  Storage value_;
};

}  // namespace mev

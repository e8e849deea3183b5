#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "mev/BridgeContract/JsValue.h"

namespace mev::platform::bridge {

/// Parses JSON text into a `JsValue` (nlohmann-json's SAX parser, strict: one value, nothing
/// after it). Integers that fit in 64 bits stay integers; other numbers become doubles. Texts are
/// moved out of the parser, not copied. Nesting deeper than `maxDepth` is refused, so that a
/// hostile line cannot exhaust the stack.
///   parse(R"({"a":[1,2.5,"x"]})") => object {a: [1, 2.5, "x"]}
///   parse("{") => error "not valid JSON (error at byte 0)"       parse("[[[...") deeper than 256
///   => error
/// Thread rules: stateless; safe from any thread.
class JsonReader {
 public:
  static constexpr std::size_t maxDepth = 256;

  static std::expected<JsValue, std::string> parse(std::string_view text);
  /// The same for a text that `owner` keeps: its long plain string values (file contents as
  /// base64) are not copied out but left in place, as `JsStreamedText::held` values that share
  /// `owner`. Short ones, keys, and strings with escapes are read as above.
  static std::expected<JsValue, std::string> parse(std::string_view text,
                                                   std::shared_ptr<const void> owner);
};

}  // namespace mev::platform::bridge

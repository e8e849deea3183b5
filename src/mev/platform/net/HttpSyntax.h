#pragma once

#include <algorithm>
#include <string_view>

namespace mev::platform::net {

/// What may stand in a request line or header field without changing the message's framing.
///   isToken("PATCH") => true;  isToken("GET /x") => false;  isToken("") => false
///   isFieldValue("a, b") => true;  isFieldValue("a\r\nX-Evil: 1") => false
inline bool isToken(std::string_view text) {
  static constexpr std::string_view punctuation = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
           punctuation.find(c) != std::string_view::npos;
  });
}

inline bool isFieldValue(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace mev::platform::net

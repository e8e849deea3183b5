#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace mev::platform::net {

/// HTTP field names compare without regard to ASCII case: "content-type" equals "Content-Type".
inline bool sameHeaderName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace mev::platform::net

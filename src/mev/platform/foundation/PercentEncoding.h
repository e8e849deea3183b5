#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mev::platform {

/// A set of ASCII characters left as they are by percent-encoding.
class AllowedCharacters {
 public:
  constexpr explicit AllowedCharacters(std::string_view characters) {
    for (char c : characters) bits_[static_cast<unsigned char>(c) >> 6] |= 1ull << (c & 63);
  }
  constexpr bool contains(unsigned char c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }

  /// Letters, digits, "-._~", sub-delimiters "!$&'()*+,;=", ":", "@", "/" and "?".
  static const AllowedCharacters urlQueryAllowed;
  /// Letters, digits, "-._~", sub-delimiters, ":", "@" and "/": the file-URL path set.
  static const AllowedCharacters urlPathAllowed;

 private:
  unsigned long long bits_[4] = {0, 0, 0, 0};
};

/// 0–15 for a hex digit of either case, -1 for any other character.
int hexDigitValue(char c);

/// Every byte of the UTF-8 text outside `allowed` becomes "%" and two upper-case hex digits.
std::string percentEncode(std::string_view text, const AllowedCharacters& allowed);
/// The same, appended to `out`.
void appendPercentEncoded(std::string& out, std::string_view text,
                          const AllowedCharacters& allowed);

/// Decodes "%XX" escapes. Absent when an escape is malformed or the result is not valid UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);

}  // namespace mev::platform

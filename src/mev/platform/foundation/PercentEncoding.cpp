/*
 * Encodes and decodes "%XX" escapes byte by byte, without regard to where characters begin.
 * Encoding asks a bit set which bytes may stay; decoding checks only the finished bytes for valid
 * UTF-8. Neither set below holds '%', so text already encoded is encoded again: "%20" becomes
 * "%2520".
 */
#include "mev/platform/foundation/PercentEncoding.h"

#include "mev/platform/foundation/TextEncoding.h"

namespace mev::platform {

namespace {

constexpr std::string_view unreservedAndSubDelimiters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/";

}  // namespace

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const AllowedCharacters AllowedCharacters::urlQueryAllowed{
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@/?"};
const AllowedCharacters AllowedCharacters::urlPathAllowed{unreservedAndSubDelimiters};

std::string percentEncode(std::string_view text, const AllowedCharacters& allowed) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  appendPercentEncoded(out, text, allowed);
  return out;
}

void appendPercentEncoded(std::string& out, std::string_view text,
                          const AllowedCharacters& allowed) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : text) {
    // Unsigned, so that bytes from 128 up give a shift result of 0 to 15 and not a negative index.
    auto byte = static_cast<unsigned char>(c);
    if (allowed.contains(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 15]);
    }
  }
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 fails.
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexDigitValue(text[i + 1]);
    int low = hexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    // Passes the two digits, so a decoded '%' starts no new escape: "%2541" gives "%41".
    i += 2;
  }
  // Checked as a whole because one character may span several escapes: "%C3%A9" is valid, "%C3"
  // alone is not.
  Bytes bytes(reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
  if (!isValidUTF8(bytes)) return std::nullopt;
  return out;
}

}  // namespace mev::platform

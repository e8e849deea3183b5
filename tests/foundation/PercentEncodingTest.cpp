/*
 * Checks percent-encoding with the query and path character sets, strict decoding, and that
 * decoding undoes encoding. Encoding works byte by byte and accepts any input, while decoding
 * gives an absent value when an escape is malformed or the result is not valid UTF-8.
 */
#include "mev/platform/foundation/PercentEncoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mev::platform {
namespace {

TEST(PercentEncode, QueryAllowedSet) {
  struct Case {
    std::string_view text;
    std::string_view encoded;
  };
  // The plus sign stays as it is, so a space can only be written %20. The zero byte needs a view
  // with an explicit length, or the text would end before it.
  const Case cases[] = {
      {"", ""},
      {"a b", "a%20b"},
      {"x&y=z+w", "x&y=z+w"},
      {"AZaz09-._~!$&'()*+,;=:@/?", "AZaz09-._~!$&'()*+,;=:@/?"},
      {"#%[]", "%23%25%5B%5D"},
      {"\xC3\xA9", "%C3%A9"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
      {std::string_view("\0\n", 2), "%00%0A"},
      {"\x7f\"<>\\^`{|}", "%7F%22%3C%3E%5C%5E%60%7B%7C%7D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percentEncode(c.text, AllowedCharacters::urlQueryAllowed), c.encoded);
  }
}

TEST(PercentEncode, PathAllowedSetEscapesTheQuestionMark) {
  EXPECT_EQ(percentEncode("/a b?c#d", AllowedCharacters::urlPathAllowed), "/a%20b%3Fc%23d");
  EXPECT_TRUE(AllowedCharacters::urlQueryAllowed.contains('?'));
  EXPECT_FALSE(AllowedCharacters::urlPathAllowed.contains('?'));
  // Bytes above ASCII are outside the set, so each byte of a multi-byte character is escaped.
  EXPECT_FALSE(AllowedCharacters::urlPathAllowed.contains(0xC3));
}

TEST(RemovingPercentEncoding, DecodesOrGivesAbsent) {
  struct Case {
    std::string_view text;
    std::optional<std::string> decoded;
  };
  // Decoding runs once: %2520 becomes %20, not a space. Well-formed escapes still fail when their
  // bytes are bad UTF-8: a cut-off sequence (C3), an overlong form (C0 AF) or a surrogate (ED A0
  // 80).
  const Case cases[] = {
      {"", ""},
      {"plain+text", "plain+text"},
      {"a%20b", "a b"},
      {"%C3%A9%c3%a9", "\xC3\xA9\xC3\xA9"},
      {"%25", "%"},
      {"%2520", "%20"},
      {"%", std::nullopt},
      {"%2", std::nullopt},
      {"ab%", std::nullopt},
      {"%zz", std::nullopt},
      {"%G0", std::nullopt},
      {"%FF", std::nullopt},
      {"%C3", std::nullopt},
      {"%C0%AF", std::nullopt},
      {"%ED%A0%80", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(removingPercentEncoding(c.text), c.decoded);
  }
}

TEST(RemovingPercentEncoding, InvertsEncoding) {
  // Includes a literal percent sign, which must be escaped for the round trip to hold.
  std::string text = "a b&c=d+e/f?g#h%i\xC3\xA9";
  EXPECT_EQ(removingPercentEncoding(percentEncode(text, AllowedCharacters::urlQueryAllowed)), text);
  EXPECT_EQ(removingPercentEncoding(percentEncode(text, AllowedCharacters::urlPathAllowed)), text);
}

}  // namespace
}  // namespace mev::platform

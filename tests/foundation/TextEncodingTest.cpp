/*
 * Checks the conversion between bytes and UTF-8 text for ASCII, UTF-8 and UTF-16, mostly with
 * tables of short inputs at the edges of each encoding. Malformed input must give no value at all,
 * never a partial or repaired text. Two tests slide one unusual byte or unit through runs of ASCII
 * of many lengths, because code that handles several characters at once can go wrong at block
 * edges only. The last test feeds encoder output back to the decoder.
 */
#include "mev/platform/foundation/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace mev::platform {
namespace {

// Takes ints so that letters and values above 0x7F can be mixed in one list; each must fit in a
// byte, as the cast keeps only the low eight bits.
Data bytes(std::initializer_list<int> values) {
  Data out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// A literal passed here ends at its first NUL, so data containing zero bytes is built with bytes()
// instead.
Data bytesOf(std::string_view text) {
  return Data(text.begin(), text.end());
}

struct UTF8Case {
  const char* name;
  Data bytes;
  bool valid;
};

TEST(TextEncodingTest, UTF8Validation) {
  // The valid rows sit on the limits: U+D7FF and U+E000 enclose the surrogates, and U+10FFFF is
  // the last code point. The overlong rows spell a character in more bytes than it needs: C0 AF
  // carries the bits of 0x2F, a slash, and must not be taken for one.
  const UTF8Case cases[] = {
      {"empty", {}, true},
      {"ascii", bytesOf("hello"), true},
      {"nul", bytes({0x00}), true},
      {"two-byte e acute", bytes({0xC3, 0xA9}), true},
      {"three-byte euro", bytes({0xE2, 0x82, 0xAC}), true},
      {"four-byte emoji", bytes({0xF0, 0x9F, 0x98, 0x80}), true},
      {"U+FFFF", bytes({0xEF, 0xBF, 0xBF}), true},
      {"U+10FFFF", bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
      {"U+D7FF", bytes({0xED, 0x9F, 0xBF}), true},
      {"U+E000", bytes({0xEE, 0x80, 0x80}), true},
      {"lone continuation", bytes({0x80}), false},
      {"truncated two-byte", bytes({0xC3}), false},
      {"truncated three-byte", bytes({0xE2, 0x82}), false},
      {"truncated four-byte", bytes({0xF0, 0x9F, 0x98}), false},
      {"overlong slash C0 AF", bytes({0xC0, 0xAF}), false},
      {"overlong C1 BF", bytes({0xC1, 0xBF}), false},
      {"overlong three-byte", bytes({0xE0, 0x80, 0xAF}), false},
      {"overlong four-byte", bytes({0xF0, 0x80, 0x80, 0xAF}), false},
      {"surrogate D800", bytes({0xED, 0xA0, 0x80}), false},
      {"surrogate DFFF", bytes({0xED, 0xBF, 0xBF}), false},
      {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), false},
      {"lead F5", bytes({0xF5, 0x80, 0x80, 0x80}), false},
      {"byte FF", bytes({0xFF}), false},
      {"bad continuation", bytes({0xE2, 0x28, 0xA1}), false},
      {"split e acute second half", bytes({0xA9}), false},
  };
  // The validator, the decoder and the sequence walker must agree on each row, so a change to one
  // that leaves the others behind shows here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUTF8(c.bytes), c.valid);
    EXPECT_EQ(decodeText(c.bytes, TextEncoding::utf8).has_value(), c.valid);
    // The sequence decoder that the JSON codec uses walks to the end exactly when they are valid.
    std::size_t at = 0;
    while (std::size_t length = utf8SequenceLength(Bytes(c.bytes).subspan(at))) at += length;
    // A length of 0 ends the walk, both at the end of the data and at a bad sequence; only the
    // position reached tells them apart. For E2 28 A1 it stops at 0 of 3 bytes. The empty row ends
    // at 0 of 0 and counts as valid.
    EXPECT_EQ(at == c.bytes.size(), c.valid);
  }
}

// A fault in the word-at-a-time ASCII path shows when the bad byte sits at each position of a
// long ASCII run, or right after one.
TEST(TextEncodingTest, UTF8FastPathFindsFaultAtEveryPosition) {
  // The lengths lie just below, on and just above 8 and 32, so that full blocks and leftover tails
  // are both covered.
  for (std::size_t length : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 100u}) {
    for (std::size_t at = 0; at < length; ++at) {
      SCOPED_TRACE("length " + std::to_string(length) + " at " + std::to_string(at));
      Data data(length, 'a');
      // 0x80 is the smallest byte with the high bit set and cannot stand alone; 0x7F, tried next
      // in the same place, is the largest ASCII value and must pass.
      data[at] = 0x80;
      EXPECT_FALSE(isValidUTF8(data));
      data[at] = 0x7F;
      EXPECT_TRUE(isValidUTF8(data));
      // The pair C3 A9 needs two bytes, so the last position is left out. Where it fits, it may
      // straddle a block edge and must still be accepted, with ASCII checked again after it.
      if (at + 1 < length) {
        data[at] = 0xC3;
        data[at + 1] = 0xA9;
        EXPECT_TRUE(isValidUTF8(data));
      }
    }
  }
}

// Bytes from 0x80 up are refused in decoding, and characters outside ASCII in encoding, with no
// substitute character put in. Empty text is not a failure: it gives an empty Data.
TEST(TextEncodingTest, ASCIIIsStrictSevenBit) {
  EXPECT_EQ(decodeText(bytesOf("plain\n\t\x7f"), TextEncoding::ascii), "plain\n\t\x7f");
  EXPECT_FALSE(decodeText(bytes({'a', 0x80}), TextEncoding::ascii).has_value());
  EXPECT_FALSE(decodeText(bytes({0xC3, 0xA9}), TextEncoding::ascii).has_value());
  EXPECT_EQ(encodeText("abc", TextEncoding::ascii), bytesOf("abc"));
  EXPECT_FALSE(encodeText("caf\xC3\xA9", TextEncoding::ascii).has_value());
  EXPECT_EQ(encodeText("", TextEncoding::ascii), Data{});
}

TEST(TextEncodingTest, UTF8EncodeRejectsInvalidText) {
  EXPECT_EQ(encodeText("caf\xC3\xA9", TextEncoding::utf8), bytesOf("caf\xC3\xA9"));
  EXPECT_FALSE(encodeText("\xC3", TextEncoding::utf8).has_value());
  // The source text is checked as UTF-8 whatever the target encoding is, so an encoded surrogate
  // is refused here and does not become a lone UTF-16 unit.
  EXPECT_FALSE(encodeText("\xED\xA0\x80", TextEncoding::utf16).has_value());
}

struct UTF16Case {
  const char* name;
  Data bytes;
  // nullopt means that decoding must fail, which differs from an empty string.
  std::optional<std::string> text;
};

TEST(TextEncodingTest, UTF16Decoding) {
  // Only the first byte order mark is consumed; a second one decodes to U+FEFF. For the pair D83D
  // DE00, 0x3D shifted left by 10 plus 0x200 plus 0x10000 gives 0x1F600, whose UTF-8 form is F0 9F
  // 98 80.
  const UTF16Case cases[] = {
      {"empty", {}, ""},
      {"BOM only", bytes({0xFF, 0xFE}), ""},
      {"little-endian BOM", bytes({0xFF, 0xFE, 'h', 0, 'i', 0}), "hi"},
      {"big-endian BOM", bytes({0xFE, 0xFF, 0, 'h', 0, 'i'}), "hi"},
      {"no BOM reads little-endian", bytes({'h', 0, 'i', 0}), "hi"},
      {"e acute", bytes({0xE9, 0x00}), "\xC3\xA9"},
      {"euro", bytes({0xAC, 0x20}), "\xE2\x82\xAC"},
      {"surrogate pair", bytes({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},
      {"big-endian pair", bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), "\xF0\x9F\x98\x80"},
      {"second BOM is a character", bytes({0xFF, 0xFE, 0xFF, 0xFE}), "\xEF\xBB\xBF"},
      {"odd byte count", bytes({'h', 0, 'i'}), std::nullopt},
      {"single byte", bytes({'h'}), std::nullopt},
      {"lone high surrogate at end", bytes({'a', 0, 0x3D, 0xD8}), std::nullopt},
      {"high surrogate then letter", bytes({0x3D, 0xD8, 'a', 0}), std::nullopt},
      {"lone low surrogate", bytes({0x00, 0xDE, 'a', 0}), std::nullopt},
      {"two high surrogates", bytes({0x3D, 0xD8, 0x3D, 0xD8}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeText(c.bytes, TextEncoding::utf16), c.text);
  }
}

// The block-wise ASCII path must stop at a non-ASCII unit wherever it sits, in either byte
// order: one whose low byte is ASCII (U+0141), one whose high byte is zero (U+00E9), a pair.
TEST(TextEncodingTest, UTF16NonASCIIUnitAtEveryPosition) {
  struct Special {
    const char* name;
    std::vector<char16_t> units;
    // Empty when the units cannot be decoded, as for the lone high surrogate.
    std::string utf8;
  };
  const Special specials[] = {
      {"U+0141", {0x0141}, "\xC5\x81"},
      {"U+00E9", {0x00E9}, "\xC3\xA9"},
      {"pair", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"lone high", {0xD83D}, ""},
  };
  for (const auto& special : specials) {
    for (bool bigEndian : {false, true}) {
      for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
          SCOPED_TRACE(std::string(special.name) + (bigEndian ? " BE" : " LE") + " length " +
                       std::to_string(length) + " at " + std::to_string(at));
          std::vector<char16_t> units(length, u'a');
          units[at] = special.units[0];
          // The first unit replaced an 'a'; the rest of a pair is inserted behind it, so a pair
          // makes the data one unit longer than length.
          units.insert(units.begin() + at + 1, special.units.begin() + 1, special.units.end());
          // Big-endian data needs its mark to be recognised, while little-endian data goes without
          // one and relies on the default order.
          Data data = bigEndian ? bytes({0xFE, 0xFF}) : Data{};
          for (char16_t u : units) {
            data.push_back(static_cast<std::uint8_t>(bigEndian ? u >> 8 : u & 0xFF));
            data.push_back(static_cast<std::uint8_t>(bigEndian ? u & 0xFF : u >> 8));
          }
          std::optional<std::string> expected;
          if (!special.utf8.empty()) {
            // With length 3, at 1 and U+0141 this is "a", C5 81, "a".
            expected = std::string(at, 'a') + special.utf8 + std::string(length - at - 1, 'a');
          }
          ASSERT_EQ(decodeText(data, TextEncoding::utf16), expected);
        }
      }
    }
  }
}

TEST(TextEncodingTest, UTF16EncodingWritesBOMAndLittleEndian) {
  EXPECT_EQ(encodeText("hi", TextEncoding::utf16), bytes({0xFF, 0xFE, 'h', 0, 'i', 0}));
  EXPECT_EQ(encodeText("\xF0\x9F\x98\x80", TextEncoding::utf16),
            bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}));
  // Empty text stays empty: the byte order mark is written only when there is something to encode.
  EXPECT_EQ(encodeText("", TextEncoding::utf16), Data{});
}

TEST(TextEncodingTest, RoundTripsInEveryEncoding) {
  const std::string texts[] = {
      "",
      "plain ascii text",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
      std::string("nul\0inside", 10),
  };
  for (TextEncoding encoding : {TextEncoding::ascii, TextEncoding::utf8, TextEncoding::utf16}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE("encoding " + std::to_string(static_cast<int>(encoding)) + ": " + text);
      auto encoded = encodeText(text, encoding);
      // Only ASCII may refuse a text from this list; a refusal by UTF-8 or UTF-16 is a failure.
      if (!encoded) {
        EXPECT_EQ(encoding, TextEncoding::ascii);
        continue;
      }
      EXPECT_EQ(decodeText(*encoded, encoding), text);
    }
  }
}

}  // namespace
}  // namespace mev::platform

#include "mev/platform/foundation/Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mev::platform {
namespace {

using namespace std::string_view_literals;

Data bytesOf(std::string_view text) {
  return Data(text.begin(), text.end());
}

Data randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Data data(n);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  return data;
}

struct Vector {
  std::string_view plain;
  std::string_view encoded;
};

// RFC 4648 section 10, plus a few with bytes that hit the last alphabet entries.
constexpr Vector rfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff", "+/8="},
    {"\xff\xff\xff", "////"},
    {"\0\0\0"sv, "AAAA"},
};

TEST(Base64Test, RFCVectorsEncodeAndDecode) {
  for (const auto& v : rfcVectors) {
    SCOPED_TRACE(std::string(v.encoded));
    Data plain = bytesOf(v.plain);
    EXPECT_EQ(base64Encode(plain), v.encoded);
    std::string scalar;
    base64EncodeScalarAppend(plain, scalar);
    EXPECT_EQ(scalar, v.encoded);
    EXPECT_EQ(base64Decode(v.encoded), plain);
  }
}

TEST(Base64Test, AppendKeepsWhatIsAlreadyThere) {
  std::string out = "prefix:";
  base64EncodeAppend(bytesOf("foobar"), out);
  EXPECT_EQ(out, "prefix:Zm9vYmFy");
  base64EncodeScalarAppend(bytesOf("f"), out);
  EXPECT_EQ(out, "prefix:Zm9vYmFyZg==");
}

// The dispatched kernel (AVX2 where the CPU has it) must agree with the scalar one for every tail
// length and around the block sizes of the vector loop, and decode back to the input.
TEST(Base64Test, FastKernelMatchesScalarOnRandomInputs) {
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 200; ++n) sizes.push_back(n);
  for (std::size_t n : {1000u, 4095u, 4096u, 65537u, 1u << 20}) sizes.push_back(n);
  for (std::size_t n : sizes) {
    SCOPED_TRACE("size " + std::to_string(n));
    Data input = randomBytes(n, static_cast<std::uint32_t>(n) + 7);
    std::string scalar;
    base64EncodeScalarAppend(input, scalar);
    std::string fast = base64Encode(input);
    ASSERT_EQ(fast, scalar);
    ASSERT_EQ(base64Decode(fast), input);
  }
}

// Every byte value in every position of a 3-byte group, to catch a wrong range offset in the
// vector alphabet mapping that random inputs might miss.
TEST(Base64Test, FastKernelCoversEverySextet) {
  Data input;
  for (int rep = 0; rep < 3; ++rep)
    for (int b = 0; b < 256; ++b) input.push_back(static_cast<std::uint8_t>(b + rep));
  std::string scalar;
  base64EncodeScalarAppend(input, scalar);
  EXPECT_EQ(base64Encode(input), scalar);
}

TEST(Base64Test, StrictDecodeRejections) {
  const std::string_view rejected[] = {
      "Zg",          // no padding
      "Zg=",         // length not a multiple of 4
      "Zm9v YmFy",   // blank inside
      "Zm9vYmFy\n",  // line break
      " Zm9v",       // leading blank
      "Zm9=Zm9v",    // padding before the end
      "Z===",        // too much padding
      "====",        // padding only
      "=Zm9",        // padding first
      "Zm-v",        // URL-safe alphabet
      "Zm_v",        // URL-safe alphabet
      "Zh==",        // non-zero bits under the padding
      "Zm9=",        // non-zero bits under the padding
      "hello world",
  };
  for (std::string_view text : rejected) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(base64Decode(text).has_value());
  }
  std::string withNul("Zm\0v", 4);
  EXPECT_FALSE(base64Decode(withNul).has_value());
  // Four letters are valid base64, whatever they spell.
  EXPECT_EQ(base64Decode("data"), (Data{0x75, 0xab, 0x5a}));
  EXPECT_EQ(base64Decode(""), Data{});
}

// Decoding in pieces gives the whole decoding's bytes, cut at the piece size, and refuses what it
// refuses: around the piece boundaries, and with the fault in a later piece than the first.
TEST(Base64Test, DecodingInPiecesMatchesTheWholeDecoding) {
  constexpr std::size_t piece = base64PieceBytes;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                           std::size_t{100}, piece - 1, piece, piece + 1, 2 * piece + 2}) {
    SCOPED_TRACE(size);
    const Data bytes = randomBytes(size, static_cast<std::uint32_t>(size));
    const std::string text = base64Encode(bytes);
    Data joined;
    std::vector<std::size_t> pieces;
    EXPECT_TRUE(base64DecodeInPieces(text, [&](Bytes part) {
      joined.insert(joined.end(), part.begin(), part.end());
      pieces.push_back(part.size());
      return true;
    }));
    EXPECT_TRUE(joined == bytes);
    EXPECT_EQ(pieces.size(), (size + piece - 1) / piece);
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], piece);
    EXPECT_TRUE(isBase64(text));
  }
  const std::string good = base64Encode(randomBytes(2 * piece, 9));
  std::string badInSecondPiece = good;
  badInSecondPiece[good.size() / 2 + 5] = '-';
  std::string badPadding = good.substr(0, good.size() - 4) + "Zh==";
  for (const std::string* text : {&badInSecondPiece, &badPadding}) {
    EXPECT_FALSE(isBase64(*text));
    EXPECT_FALSE(base64Decode(*text).has_value());
  }
  for (std::string_view text : {"Zg"sv, "Zm9v YmFy"sv, "Zh=="sv, "===="sv}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(isBase64(text));
  }
  // A refusing sink stops the decoding.
  int calls = 0;
  EXPECT_FALSE(base64DecodeInPieces(good, [&](Bytes) { return ++calls < 1; }));
  EXPECT_EQ(calls, 1);
}

// Every byte outside the alphabet, at every position of a text long enough for the vector
// decoder's blocks and its scalar tail, must be rejected; every alphabet byte accepted.
TEST(Base64Test, DecodeChecksEveryCharacterAtEveryPosition) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string valid = base64Encode(randomBytes(72, 3));  // 96 characters, no padding
  ASSERT_EQ(valid.size(), 96u);
  for (std::size_t at = 0; at < valid.size(); ++at) {
    SCOPED_TRACE("position " + std::to_string(at));
    for (int c = 0; c < 256; ++c) {
      std::string text = valid;
      text[at] = static_cast<char>(c);
      bool inAlphabet = alphabet.find(static_cast<char>(c)) != std::string::npos;
      if (c == '=' && at >= valid.size() - 2) continue;  // padding; its own cases cover it
      ASSERT_EQ(base64Decode(text).has_value(), inAlphabet) << "byte " << c;
    }
  }
}

TEST(Base64Test, DataURLs) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> bytes;
  };
  const Case cases[] = {
      {"data:text/plain;base64,Zm9vYmFy", "foobar"},
      {"DATA:text/plain;BASE64,Zm9vYmFy", "foobar"},
      {"data:;base64,Zm9v", "foo"},
      {"data:text/plain;charset=utf-8;base64,Zm9v", "foo"},
      {"data:image/png;base64,", ""},
      {"data:text/plain;base64,Zm9vYg%3D%3D", "foob"},  // escaped padding
      {"data:text/plain;base64,Zm9v%2", std::nullopt},  // broken escape
      {"data:text/plain;base64,Zm9v%ZZ", std::nullopt},
      {"data:text/plain,foobar", std::nullopt},      // not base64
      {"data:text/plain;base64", std::nullopt},      // no comma
      {"data:text/plain;base64,Zm9", std::nullopt},  // bad payload
      {"Zm9vYmFy", std::nullopt},                    // plain base64 is not a data URL
      {"http://x/;base64,Zm9v", std::nullopt},
      {"data:text/plain;base64x,Zm9v", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    auto decoded = dataURLDecode(c.url);
    ASSERT_EQ(decoded.has_value(), c.bytes.has_value());
    if (c.bytes) {
      EXPECT_EQ(*decoded, bytesOf(*c.bytes));
    }
  }
}

}  // namespace
}  // namespace mev::platform

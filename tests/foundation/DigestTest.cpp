/*
 * Checks Digest against published values, first for text given in one update and then for a long
 * input given in pieces. It also pins the helpers around it: the lookup of an algorithm by name
 * and the check that a text is a well-formed digest for a given algorithm.
 */
#include "mev/platform/foundation/Digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mev::platform {
namespace {

Bytes viewOf(std::string_view text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string digestOf(Digest::Algorithm algorithm, std::string_view text) {
  Digest digest(algorithm);
  digest.update(viewOf(text));
  return digest.finishHex();
}

TEST(DigestTest, KnownDigests) {
  struct Case {
    Digest::Algorithm algorithm;
    std::string_view input;
    std::string_view hex;
  };
  const Case cases[] = {
      {Digest::Algorithm::sha256, "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {Digest::Algorithm::sha256, "abc",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Digest::Algorithm::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Digest::Algorithm::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {Digest::Algorithm::sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(digestOf(c.algorithm, c.input), c.hex);
    // Two hex digits stand for one byte, so sha256 with its 32 bytes needs 64 characters and md5
    // with 16 needs 32.
    EXPECT_EQ(c.hex.size(), Digest::hexLength(c.algorithm));
  }
}

TEST(DigestTest, BytesGivenInPiecesDigestAsOne) {
  const std::string million(1'000'000, 'a');
  Digest digest(Digest::Algorithm::sha256);
  // SHA-256 works on 64-byte blocks and 4093 is not a multiple of 64, so the pieces end inside
  // blocks and the digest must carry the rest over. The last piece is shorter, 1308 bytes, because
  // substr stops at the end of the text.
  for (std::size_t at = 0; at < million.size(); at += 4093) {
    digest.update(viewOf(std::string_view(million).substr(at, 4093)));
  }
  EXPECT_EQ(digest.finishHex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(DigestTest, NamesAndHexTexts) {
  EXPECT_EQ(Digest::algorithmNamed("sha256"), Digest::Algorithm::sha256);
  EXPECT_EQ(Digest::algorithmNamed("sha1"), Digest::Algorithm::sha1);
  EXPECT_EQ(Digest::algorithmNamed("md5"), Digest::Algorithm::md5);
  EXPECT_EQ(Digest::algorithmNamed("sha512"), Digest::Algorithm::sha512);
  // Names match exactly: upper case or a hyphen makes a known algorithm unknown.
  for (std::string_view unknown : {"SHA256", "sha-256", "sha384", "", "crc32"}) {
    EXPECT_FALSE(Digest::algorithmNamed(unknown)) << unknown;
  }

  const std::string lower(64, 'a');
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {lower, true},
      {std::string(32, 'F') + std::string(32, '0'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {std::string(63, 'a') + " ", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Digest::isHexDigest(Digest::Algorithm::sha256, c.text), c.valid) << c.text;
  }
  EXPECT_TRUE(Digest::isHexDigest(Digest::Algorithm::md5, std::string(32, '9')));
  // The same 64 letters pass for sha256 above; md5 refuses them because of their length.
  EXPECT_FALSE(Digest::isHexDigest(Digest::Algorithm::md5, lower));
}

}  // namespace
}  // namespace mev::platform

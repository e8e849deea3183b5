/*
 * Checks MEVFILEManager::readEntireFile over whole files and byte ranges, both as raw bytes and as
 * decoded text. Files are written straight into the container and read back through the manager,
 * so the writing side of the library isn't involved. The failure tests separate the library's own
 * errors from those passed on from the platform, and the last test counts open descriptors to show
 * that partial reads release theirs.
 */
#include <gtest/gtest.h>

#include <limits>

#include "LibraryFixture.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManagerError.h"

namespace mev::testing {
namespace {

constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();

class Reading : public LibraryFixture {
 protected:
  // The digit at position i is i % 10, so a slice shows where it was taken from: offset 12 with
  // length 3 gives "234".
  std::string hundred() const {
    std::string content;
    for (int i = 0; i < 100; ++i) content.push_back(static_cast<char>('0' + i % 10));
    return content;
  }
};

TEST_F(Reading, RangesOfAFile) {
  const std::string content = hundred();
  container.writeFile("Documents/hundred.txt", content);
  container.writeFile("Documents/three.txt", "abc");
  struct Case {
    const char* name;
    const char* file;
    std::int64_t offset;
    std::int64_t length;
    std::string expected;
  };
  // A length of zero or less means up to the end, and an offset of zero or less means from the
  // start: 95 with -7 gives the last five bytes, -5 with 4 gives "0123". Starting past the end
  // succeeds with nothing. With the largest offset and length 1, the sum of the two doesn't fit in
  // 64 bits, so that case also covers the arithmetic.
  const Case cases[] = {
      {"offset 0, length 0 reads the whole file", "hundred.txt", 0, 0, content},
      {"short form", "hundred.txt", 0, -1, content},
      {"fewer bytes than asked", "three.txt", 0, 5, "abc"},
      {"offset with length 0 reads to the end", "hundred.txt", 10, 0, content.substr(10)},
      {"offset with negative length reads to the end", "hundred.txt", 95, -7, content.substr(95)},
      {"negative offset is no seek", "hundred.txt", -5, 4, "0123"},
      {"offset and length", "hundred.txt", 12, 3, "234"},
      {"offset past the end", "hundred.txt", 200, 0, ""},
      {"offset past the end with length", "hundred.txt", 200, 5, ""},
      {"largest offset", "hundred.txt", int64Max, 1, ""},
      {"largest length", "hundred.txt", 0, int64Max, content},
      {"smallest offset and length", "hundred.txt", int64Min, int64Min, content},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = documentURL(c.file);
    auto asBytes = manager.readEntireFile(target, bytes, c.offset, c.length);
    ASSERT_TRUE(asBytes.has_value()) << asBytes.error().localizedDescription();
    // The pointer is null when the value holds text instead, so it is checked before the next line
    // reads through it.
    ASSERT_NE(asBytes->asByteBuffer(), nullptr);
    EXPECT_EQ(bytesText(asBytes->asByteBuffer()->value), c.expected);

    auto asText = manager.readEntireFile(target, utf8, c.offset, c.length);
    ASSERT_TRUE(asText.has_value()) << asText.error().localizedDescription();
    // Compares the encoding as well as the text. The contents are ASCII, so no range can cut a
    // character in two.
    EXPECT_EQ(*asText, MEVFILEEncodingValueMapper::string(MEVFILEStringEncoding::utf8, c.expected));
  }
}

TEST_F(Reading, ShortFormIsTheWholeFile) {
  container.writeFile("Documents/a.txt", "hello");
  auto read = manager.readEntireFile(documentURL("a.txt"), utf8);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->asString()->value, "hello");
}

// Covers all 256 byte values, including zero and those that can't stand alone in UTF-8, to show
// that a byte read neither stops early nor converts.
TEST_F(Reading, BytesComeBackUnchanged) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  container.writeFile("Documents/all.bin", all);
  auto read = manager.readEntireFile(documentURL("all.bin"), bytes);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(bytesText(read->asByteBuffer()->value), all);
}

TEST_F(Reading, TextEncodings) {
  container.writeFile("Documents/e.txt", "\xC3\xA9t\xC3\xA9");
  // The length has to be given because the literal contains zero bytes, at the first of which it
  // would otherwise end. The six bytes are a little-endian byte-order mark, then two bytes each
  // for "h" and "i".
  container.writeFile("Documents/u16.txt", std::string("\xFF\xFE"
                                                       "h\0i\0",
                                                       6));
  auto e = manager.readEntireFile(documentURL("e.txt"), utf8);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->asString()->value, "\xC3\xA9t\xC3\xA9");
  auto u16 = manager.readEntireFile(documentURL("u16.txt"),
                                    MEVFILEEncoding::string(MEVFILEStringEncoding::utf16));
  ASSERT_TRUE(u16.has_value());
  // The byte-order mark has served its purpose in decoding and isn't part of the text.
  EXPECT_EQ(*u16, MEVFILEEncodingValueMapper::string(MEVFILEStringEncoding::utf16, "hi"));
}

// The two bytes form one character, and offset 1 with length 1 picks only the second, which is no
// valid UTF-8 by itself.
TEST_F(Reading, SplitCharacterInAPartialReadIsCantDecodeData) {
  container.writeFile("Documents/e.txt", "\xC3\xA9");
  auto read = manager.readEntireFile(documentURL("e.txt"), utf8, 1, 1);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(
      read.error(),
      platform::AnyError(MEVFILEFileManagerError::cantDecodeData(MEVFILEStringEncoding::utf8)));
  EXPECT_TRUE(read.error().localizedDescription().ends_with(" .utf8."));
}

// Undecodable text gives different errors by kind of read: a whole read passes on the platform's
// error, where a partial one reports cantDecodeData.
TEST_F(Reading, InvalidTextInAWholeReadIsThePlatformsError) {
  container.writeFile("Documents/bad.txt", "\xFF\xFE\xFD");
  auto read = manager.readEntireFile(documentURL("bad.txt"), utf8);
  ASSERT_FALSE(read.has_value());
  EXPECT_FALSE(read.error().is<MEVFILEError>());
  EXPECT_EQ(read.error().domain(), platform::fileErrorDomain);
}

// The blank is encoded in the URL, but the error has to show the path as it is on disk.
TEST_F(Reading, MissingFileCarriesTheDecodedPath) {
  auto read = manager.readEntireFile(documentURL("no such.txt"), bytes);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), platform::AnyError(MEVFILEFileManagerError::fileNotFound(
                              container.at("Documents/no such.txt"))));
}

TEST_F(Reading, DirectoryFailsWithThePlatformsError) {
  container.makeDirectory("Documents/d");
  // The three pairs are a whole read, a length alone and an offset alone, so that a directory is
  // refused in each form.
  for (auto [offset, length] : {std::pair<std::int64_t, std::int64_t>{0, -1}, {0, 4}, {2, 0}}) {
    SCOPED_TRACE(::testing::Message() << offset << "," << length);
    auto read = manager.readEntireFile(documentURL("d"), bytes, offset, length);
    ASSERT_FALSE(read.has_value());
    EXPECT_FALSE(read.error().is<MEVFILEError>());
  }
}

TEST_F(Reading, PartialReadsCloseTheirHandleOnEveryExit) {
  container.writeFile("Documents/e.txt", "\xC3\xA9");
  container.makeDirectory("Documents/d");
  // Taken after the files are set up, so that only the reads can change the count.
  const std::size_t before = openDescriptors();
  // One descriptor left open by any of the three calls would raise the count by 200. The first two
  // read the same byte and differ only in decoding it.
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(manager.readEntireFile(documentURL("e.txt"), bytes, 1, 1));  // success
    EXPECT_FALSE(manager.readEntireFile(documentURL("e.txt"), utf8, 1, 1));  // decode fails
    EXPECT_FALSE(manager.readEntireFile(documentURL("d"), bytes, 0, 3));     // read fails
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace mev::testing

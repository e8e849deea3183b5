/*
 * Checks the calls of MEVFILEManager that change files: saveFile, appendData and deleteFile.
 * Content is passed as a Mapper, either bytes or text with its encoding, and the result is read
 * back directly from the container. The last argument of saving and appending says whether missing
 * parent folders may be made. Several tests also check that a refused call left the disk
 * unchanged, and which errors are the library's own rather than the platform's.
 */
#include <gtest/gtest.h>

#include "LibraryFixture.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManagerError.h"

namespace mev::testing {
namespace {

using platform::AnyError;
using Mapper = MEVFILEEncodingValueMapper;

class Writing : public LibraryFixture {};

TEST_F(Writing, SaveReplacesTheWholeContent) {
  // Longer than either of the contents saved over it, so leftover bytes at the end would show.
  container.writeFile("Documents/a.txt", "a long old content");
  ASSERT_TRUE(manager.saveFile(documentURL("a.txt"),
                               Mapper::string(MEVFILEStringEncoding::utf8, "new"), false));
  EXPECT_EQ(container.readFile("Documents/a.txt"), "new");
  ASSERT_TRUE(
      manager.saveFile(documentURL("a.txt"), Mapper::byteBuffer(bytesOf("\x01\x02")), false));
  EXPECT_EQ(container.readFile("Documents/a.txt"), "\x01\x02");
}

// The same save is tried twice and only the flag differs, so the flag alone explains the change in
// outcome.
TEST_F(Writing, SaveIntoAMissingDirectory) {
  auto target = documentURL("x/y/z.txt");
  auto refused = manager.saveFile(target, Mapper::byteBuffer(bytesOf("z")), false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), missingParent);
  // The refusal comes before any folder is made, including the upper one of the two that are
  // missing.
  EXPECT_FALSE(container.exists("Documents/x"));

  ASSERT_TRUE(manager.saveFile(target, Mapper::byteBuffer(bytesOf("z")), true));
  EXPECT_EQ(container.readFile("Documents/x/y/z.txt"), "z");
}

// ASCII has no form for the last character of the text. Saving passes on the platform's error
// here, whereas appending the same text reports cantDecodeData.
TEST_F(Writing, SaveOfTextTheEncodingCannotHoldIsThePlatformsError) {
  auto saved = manager.saveFile(documentURL("a.txt"),
                                Mapper::string(MEVFILEStringEncoding::ascii, "caf\xC3\xA9"), false);
  ASSERT_FALSE(saved.has_value());
  EXPECT_FALSE(saved.error().is<MEVFILEError>());
  EXPECT_EQ(saved.error().domain(), platform::fileErrorDomain);
}

TEST_F(Writing, SaveOfTextUsesTheEncodingsBytes) {
  ASSERT_TRUE(manager.saveFile(documentURL("u.txt"),
                               Mapper::string(MEVFILEStringEncoding::utf16, "hi"), false));
  // Two bytes of byte-order mark and two for each letter make six. The length is spelled out
  // because of the zero bytes in the literal.
  EXPECT_EQ(container.readFile("Documents/u.txt"), std::string("\xFF\xFEh\0i\0", 6));
}

// With no file to add to, appending behaves as a save, down to the same error for a missing parent
// and the same meaning of the flag. Where the parent exists, false is enough to create the file.
TEST_F(Writing, AppendToAMissingFileSavesIt) {
  auto refused =
      manager.appendData(Mapper::byteBuffer(bytesOf("a")), documentURL("m/a.txt"), false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), missingParent);

  ASSERT_TRUE(manager.appendData(Mapper::string(MEVFILEStringEncoding::utf8, "new"),
                                 documentURL("a.txt"), false));
  EXPECT_EQ(container.readFile("Documents/a.txt"), "new");
  ASSERT_TRUE(
      manager.appendData(Mapper::byteBuffer(bytesOf("deep")), documentURL("m/n/b.txt"), true));
  EXPECT_EQ(container.readFile("Documents/m/n/b.txt"), "deep");
}

TEST_F(Writing, AppendAddsAfterTheLastByte) {
  container.writeFile("Documents/a.txt", "abc");
  struct Case {
    const char* name;
    Mapper content;
    std::string expected;
  };
  // The cases build on one another: each is appended to what the earlier ones left, and expected
  // is the whole file so far, so their order matters. Empty content succeeds and changes nothing.
  // The last length is 11: five letters, two bytes for the accented character, two for the
  // byte-order mark and two for "z".
  const Case cases[] = {
      {"bytes", Mapper::byteBuffer(bytesOf("de")), "abcde"},
      {"empty bytes", Mapper::byteBuffer({}), "abcde"},
      {"utf8 text", Mapper::string(MEVFILEStringEncoding::utf8, "\xC3\xA9"), "abcde\xC3\xA9"},
      {"empty text", Mapper::string(MEVFILEStringEncoding::ascii, ""), "abcde\xC3\xA9"},
      // Each piece of UTF-16 text is converted on its own, byte-order mark included.
      {"utf16 text", Mapper::string(MEVFILEStringEncoding::utf16, "z"),
       std::string("abcde\xC3\xA9\xFF\xFEz\0", 11)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(manager.appendData(c.content, documentURL("a.txt"), false));
    EXPECT_EQ(container.readFile("Documents/a.txt"), c.expected);
  }
}

// The text has to be converted in full before anything is written; otherwise the valid "caf" could
// end up in the file ahead of the failure.
TEST_F(Writing, AppendOfTextTheEncodingCannotHoldIsCantDecodeData) {
  container.writeFile("Documents/a.txt", "keep");
  auto appended = manager.appendData(Mapper::string(MEVFILEStringEncoding::ascii, "caf\xC3\xA9"),
                                     documentURL("a.txt"), false);
  ASSERT_FALSE(appended.has_value());
  EXPECT_EQ(appended.error(),
            AnyError(MEVFILEFileManagerError::cantDecodeData(MEVFILEStringEncoding::ascii)));
  EXPECT_TRUE(appended.error().localizedDescription().ends_with(" .ascii."));
  EXPECT_EQ(container.readFile("Documents/a.txt"), "keep");
}

// The path exists but can't be written as a file, so this is neither fileNotFound nor a decoding
// problem, and the platform's error comes through.
TEST_F(Writing, AppendToADirectoryIsThePlatformsError) {
  container.makeDirectory("Documents/d");
  auto appended = manager.appendData(Mapper::byteBuffer(bytesOf("x")), documentURL("d"), false);
  ASSERT_FALSE(appended.has_value());
  EXPECT_FALSE(appended.error().is<MEVFILEError>());
}

// Despite its name, deleteFile also removes a directory that isn't empty, with everything below
// it, so callers who want only empty folders removed must check first.
TEST_F(Writing, DeleteRemovesFilesAndWholeDirectories) {
  container.writeFile("Documents/a.txt", "a");
  container.writeFile("Documents/d/e/f.txt", "f");
  ASSERT_TRUE(manager.deleteFile(documentURL("a.txt")));
  ASSERT_TRUE(manager.deleteFile(documentURL("d")));
  EXPECT_FALSE(container.exists("Documents/a.txt"));
  EXPECT_FALSE(container.exists("Documents/d"));
  // The parent of the deleted items stays.
  EXPECT_TRUE(container.exists("Documents"));
}

// A missing item is an error, not a silent success, and its path shows the blank unencoded.
TEST_F(Writing, DeleteOfAMissingItemCarriesTheDecodedPath) {
  auto deleted = manager.deleteFile(documentURL("no such.txt"));
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error(),
            AnyError(MEVFILEFileManagerError::fileNotFound(container.at("Documents/no such.txt"))));
}

}  // namespace
}  // namespace mev::testing

/*
 * Pins down how the library's errors read and compare, and which texts name a string encoding.
 * Errors of several concrete types are stored in the common AnyError wrapper, and the tests work
 * through it: the description, equality and the way back to the concrete type must all survive the
 * wrapping. No files are touched, so the paths used here are plain text.
 */
#include <gtest/gtest.h>

#include "mev/MEVFilesystemLib/MEVFILEChunkPublisherError.h"
#include "mev/MEVFilesystemLib/MEVFILEDirectoryManagerError.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManagerError.h"
#include "mev/MEVFilesystemLib/MEVFILEStringEncoding.h"
#include "mev/platform/foundation/Error.h"

namespace mev {
namespace {

using platform::AnyError;

TEST(ErrorDescriptions, EveryCaseHasItsFixedText) {
  struct Case {
    const char* name;
    AnyError error;
    const char* description;
  };
  // Paths go into the text as they stand, with spaces and without percent-encoding, and an
  // encoding is written with a leading dot, as in ".utf8".
  const Case cases[] = {
      {"notEmpty", MEVFILEDirectoryManagerError::notEmpty(), "Directory is not empty."},
      {"alreadyExists", MEVFILEDirectoryManagerError::alreadyExists(),
       "The directory you are trying to create already exists."},
      {"cantCreateURL empty", MEVFILEFileManagerError::cantCreateURL(""),
       "Can't create URL for path ''."},
      {"cantDecodeData ascii",
       MEVFILEFileManagerError::cantDecodeData(MEVFILEStringEncoding::ascii),
       "Can't decode data using encoding .ascii."},
      {"cantDecodeData utf8", MEVFILEFileManagerError::cantDecodeData(MEVFILEStringEncoding::utf8),
       "Can't decode data using encoding .utf8."},
      {"cantDecodeData utf16",
       MEVFILEFileManagerError::cantDecodeData(MEVFILEStringEncoding::utf16),
       "Can't decode data using encoding .utf16."},
      {"directoryNotFound", MEVFILEFileManagerError::directoryNotFound("a/b"),
       "Can't find directory at path 'a/b'."},
      {"fileNotFound", MEVFILEFileManagerError::fileNotFound("/C/a b.txt"),
       "Can't find file at path '/C/a b.txt'."},
      {"pathEscapesDirectory",
       MEVFILEFileManagerError::pathEscapesDirectory("/C/x.txt", "/C/Documents"),
       "Resolved path '/C/x.txt' is outside of directory '/C/Documents'."},
      {"missingParentFolder", MEVFILEFileManagerError::missingParentFolder(),
       "Parent folder doesn't exist."},
      {"cantEncodeData", MEVFILEChunkPublisherError::cantEncodeData(MEVFILEStringEncoding::utf8),
       "Can't encode data using encoding .utf8."},
      {"notAbleToReadFile", MEVFILEChunkPublisherError::notAbleToReadFile(), "Can't read file."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.localizedDescription(), c.description);
    // Besides its concrete type, an error from any of the three classes must be recognisable as a
    // MEVFILEError, so callers can tell library errors from platform ones.
    EXPECT_TRUE(c.error.is<MEVFILEError>());
  }
}

TEST(ErrorDescriptions, EqualByTypeCaseAndPayload) {
  AnyError a = MEVFILEFileManagerError::fileNotFound("/x");
  EXPECT_EQ(a, AnyError(MEVFILEFileManagerError::fileNotFound("/x")));
  EXPECT_FALSE(a == AnyError(MEVFILEFileManagerError::fileNotFound("/y")));
  // The payload "/x" is the same on both sides, so only the case can make these two differ.
  EXPECT_FALSE(a == AnyError(MEVFILEFileManagerError::cantCreateURL("/x")));
  EXPECT_FALSE(AnyError(MEVFILEFileManagerError::cantDecodeData(MEVFILEStringEncoding::utf8)) ==
               AnyError(MEVFILEFileManagerError::cantDecodeData(MEVFILEStringEncoding::utf16)));
  // The first path matches and only the second differs, which shows that both payload strings take
  // part in the comparison.
  EXPECT_FALSE(AnyError(MEVFILEFileManagerError::pathEscapesDirectory("/a", "/b")) ==
               AnyError(MEVFILEFileManagerError::pathEscapesDirectory("/a", "/c")));
  // Same case index, different type.
  EXPECT_FALSE(AnyError(MEVFILEDirectoryManagerError::notEmpty()) ==
               AnyError(MEVFILEChunkPublisherError::cantEncodeData(MEVFILEStringEncoding::utf8)));
  // Library errors never equal platform errors.
  EXPECT_FALSE(AnyError(MEVFILEChunkPublisherError::notAbleToReadFile()) ==
               AnyError(platform::Error::file(platform::FileErrorCode::noSuchFile, "x")));

  // Asking for the concrete type that was wrapped gives a pointer to the error; asking for another
  // gives null, as the last line of this test checks. The assertion guards the two reads that
  // follow.
  const auto* typed = a.as<MEVFILEFileManagerError>();
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->errorCase(), MEVFILEFileManagerError::Case::fileNotFound);
  EXPECT_EQ(typed->path(), "/x");
  EXPECT_EQ(a.as<MEVFILEDirectoryManagerError>(), nullptr);
}

TEST(StringEncoding, RawValuesMatchExactly) {
  struct Case {
    const char* text;
    std::optional<MEVFILEStringEncoding> encoding;
  };
  // The match is exact: "UTF8" and " utf8" are refused, so there is no case folding or trimming,
  // and the common spelling "utf-8" is not accepted as an alias.
  const Case cases[] = {
      {"ascii", MEVFILEStringEncoding::ascii},
      {"utf8", MEVFILEStringEncoding::utf8},
      {"utf16", MEVFILEStringEncoding::utf16},
      {"UTF8", std::nullopt},
      {" utf8", std::nullopt},
      {"utf-8", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stringEncodingFromRawValue(c.text), c.encoding);
    // The way back is checked only for texts that were accepted, since an empty optional has no
    // encoding to convert. For those, text to encoding to text must give the same text.
    if (c.encoding) {
      EXPECT_EQ(rawValue(*c.encoding), c.text);
    }
  }
}

}  // namespace
}  // namespace mev

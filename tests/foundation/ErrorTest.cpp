/*
 * Checks how a failed system call becomes an Error: the errno value and the direction of the
 * access choose the code, while the operation and path make up the description. Further tests
 * cover equality, the type-erased AnyError that wraps such errors and gives them back, and the
 * shortcut that reads errno itself.
 */
#include "mev/platform/foundation/Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace mev::platform {
namespace {

// The direction decides between codes where reading and writing differ, as with EACCES, which
// gives readNoPermission or writeNoPermission. ENOENT gives noSuchFile either way. EISDIR and EIO
// show the unknown codes for their direction.
TEST(ErrorFromErrno, CodeFollowsErrnoAndDirection) {
  struct Case {
    int errnum;
    bool writing;
    FileErrorCode code;
  };
  const Case cases[] = {
      {ENOENT, false, FileErrorCode::noSuchFile},
      {ENOENT, true, FileErrorCode::noSuchFile},
      {ENOTDIR, false, FileErrorCode::noSuchFile},
      {EACCES, false, FileErrorCode::readNoPermission},
      {EACCES, true, FileErrorCode::writeNoPermission},
      {EPERM, true, FileErrorCode::writeNoPermission},
      {EEXIST, true, FileErrorCode::fileExists},
      {ENOSPC, true, FileErrorCode::writeOutOfSpace},
      {EDQUOT, true, FileErrorCode::writeOutOfSpace},
      {EISDIR, false, FileErrorCode::readUnknown},
      {EIO, true, FileErrorCode::writeUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.errnum));
    Error error = Error::fromErrno(c.errnum, "opened", "/C/a.txt", c.writing);
    EXPECT_EQ(error.code(), static_cast<std::int64_t>(c.code));
    EXPECT_EQ(error.domain(), fileErrorDomain);
  }
  // Pins the number itself, as callers compare with a bare 4.
  EXPECT_EQ(static_cast<int>(FileErrorCode::noSuchFile), 4);
}

TEST(ErrorFromErrno, DescriptionNamesTheLastComponentAndTheErrorKeepsTheWholePath) {
  struct Case {
    std::string_view path;
    std::string_view operation;
    int errnum;
    std::string_view description;
  };
  // A trailing slash does not count as a component, so "/C/d/" is named 'd'. The root has no last
  // component to name and stays '/'. The path kept in the error is the text as given, slash
  // included.
  const Case cases[] = {
      {"/C/d/a.txt", "opened", EISDIR, "The file 'a.txt' couldn't be opened: Is a directory"},
      {"/C/d/", "removed", ENOENT, "The file 'd' couldn't be removed: No such file or directory"},
      {"a b.txt", "saved", ENOSPC, "The file 'a b.txt' couldn't be saved: No space left on device"},
      {"/", "opened", EACCES, "The file '/' couldn't be opened: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Error error = Error::fromErrno(c.errnum, c.operation, c.path);
    EXPECT_EQ(error.localizedDescription(), c.description);
    EXPECT_EQ(error.path(), c.path);
  }
}

TEST(ErrorEquality, SameDomainCodeDescriptionAndPath) {
  Error a = Error::file(FileErrorCode::noSuchFile, "x");
  EXPECT_TRUE(a.equals(Error::file(FileErrorCode::noSuchFile, "x")));
  EXPECT_FALSE(a.equals(Error::file(FileErrorCode::noSuchFile, "y")));
  EXPECT_FALSE(a.equals(Error::file(FileErrorCode::fileExists, "x")));
  // Code 4 and the description match those of a, so the domain alone must make the two unequal.
  EXPECT_FALSE(a.equals(Error(std::string(urlErrorDomain), 4, "x")));
  // The two wrappers hold separately built errors, so this compares values and not identity.
  EXPECT_EQ(AnyError(a), AnyError(Error::file(FileErrorCode::noSuchFile, "x")));
  EXPECT_FALSE(AnyError(a) == AnyError(Error::url(URLErrorCode::timedOut, "x")));
  // The same description about two different items: two errors.
  Error here = Error::fromErrno(ENOENT, "opened", "/C/a/x.txt");
  EXPECT_TRUE(here.equals(Error::fromErrno(ENOENT, "opened", "/C/a/x.txt")));
  // Both descriptions name just 'x.txt', so the full path is what tells them apart.
  EXPECT_FALSE(here.equals(Error::fromErrno(ENOENT, "opened", "/C/b/x.txt")));
}

TEST(ErrorEquality, AnyErrorKeepsTheTypeAndValues) {
  AnyError any = Error::url(URLErrorCode::timedOut, "The request timed out.");
  // Must hold before as<Error>() is dereferenced below.
  ASSERT_TRUE(any.is<Error>());
  EXPECT_EQ(any.as<Error>()->code(), -1001);
  EXPECT_EQ(any.domain(), urlErrorDomain);
  EXPECT_EQ(any.localizedDescription(), "The request timed out.");
}

TEST(ErrorFailFromErrno, ReadsTheCurrentErrno) {
  // Set directly before the call, because a library call in between could change errno.
  errno = ENOENT;
  std::unexpected<AnyError> failure = failFromErrno("opened", "/C/x.txt");
  EXPECT_EQ(failure.error().code(), 4);
  EXPECT_EQ(failure.error().localizedDescription(),
            "The file 'x.txt' couldn't be opened: No such file or directory");
  EXPECT_EQ(failure.error().as<Error>()->path(), "/C/x.txt");
}

// The fallback text when an error has nothing but a type name and a number; a negative code keeps
// its sign.
TEST(ErrorGenericDescription, NamesTypeAndCode) {
  EXPECT_EQ(genericLocalizedDescription("MEVFLTRException", 3),
            "The operation couldn't be completed. (MEVFLTRException error 3.)");
  EXPECT_EQ(genericLocalizedDescription("T", -1),
            "The operation couldn't be completed. (T error -1.)");
}

}  // namespace
}  // namespace mev::platform

/*
 * Runs one set of tests against both renameItem and copyItem, which share their rules for the
 * destination. The parameter picks the operation, and the fixture hides the choice, so a test body
 * states the common outcome and asks sourceStays() for the one difference. The cases cover
 * replacing files and links, a source and destination that are the same file, whole directories,
 * and failures that must leave existing items untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "LibraryFixture.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManagerError.h"

namespace mev::testing {
namespace {

using platform::AnyError;
using platform::URL;

enum class Operation { rename, copy };

class RenameCopy : public LibraryFixture, public ::testing::WithParamInterface<Operation> {
 protected:
  // GetParam is valid only within a parameterised test, so this can't be called from a plain
  // TEST_F.
  platform::Result<void> run(const URL& from, const URL& to) const {
    return GetParam() == Operation::rename ? manager.renameItem(from, to)
                                           : manager.copyItem(from, to);
  }
  // The expected existence of the source after a success. After a failure the source has to be
  // there for both operations, so those tests don't use it.
  bool sourceStays() const { return GetParam() == Operation::copy; }
};

// The new content is shorter than the old on purpose: writing over the file without cutting it off
// would leave "new content".
TEST_P(RenameCopy, ReplacesAFileAtTheDestination) {
  container.writeFile("Documents/a.txt", "new");
  container.writeFile("Documents/b.txt", "old content");
  ASSERT_TRUE(run(documentURL("a.txt"), documentURL("b.txt")));
  EXPECT_EQ(container.readFile("Documents/b.txt"), "new");
  EXPECT_EQ(container.exists("Documents/a.txt"), sourceStays());
}

TEST_P(RenameCopy, AcrossDirectories) {
  container.writeFile("Documents/a.txt", "a");
  auto to = manager.getFileURL("a.txt", MEVFILESearchPath::directory(MEVFILEDirectoryType::cache));
  ASSERT_TRUE(to.has_value());
  ASSERT_TRUE(run(documentURL("a.txt"), *to));
  EXPECT_EQ(container.readFile("Library/Caches/a.txt"), "a");
  EXPECT_EQ(container.exists("Documents/a.txt"), sourceStays());
}

TEST_P(RenameCopy, OntoItselfIsANoOp) {
  container.writeFile("Documents/a.txt", "a");
  // The folder has to exist for the system to walk through "sub/../a.txt".
  container.makeDirectory("Documents/sub");
  // A link back to its own parent, so "here/a.txt" reaches the same file by a path that comparing
  // text can't recognise.
  std::filesystem::create_directory_symlink(container.at("Documents"),
                                            container.at("Documents/here"));
  // The same URL, and the same file written other ways: removing the "destination" first would
  // remove the only copy.
  for (const char* to : {"a.txt", "./a.txt", "sub/../a.txt", "here/a.txt"}) {
    SCOPED_TRACE(to);
    // The source must survive a rename too, since the next pass starts from it again.
    ASSERT_TRUE(run(documentURL("a.txt"), documentURL(to)));
    EXPECT_EQ(container.readFile("Documents/a.txt"), "a");
  }
}

TEST_P(RenameCopy, OntoASymbolicLinkReplacesTheLinkNotItsTarget) {
  container.writeFile("Documents/a.txt", "a");
  container.writeFile("Documents/target.txt", "target");
  std::filesystem::create_symlink(container.at("Documents/target.txt"),
                                  container.at("Documents/link.txt"));
  ASSERT_TRUE(run(documentURL("a.txt"), documentURL("link.txt")));
  // Needed besides the content check, because reading through a link that was left in place would
  // also give "a" if the target had been overwritten.
  EXPECT_FALSE(std::filesystem::is_symlink(container.at("Documents/link.txt")));
  EXPECT_EQ(container.readFile("Documents/link.txt"), "a");
  EXPECT_EQ(container.readFile("Documents/target.txt"), "target");
}

// Unlike a file or link, a directory at the destination isn't replaced, and its contents remain.
// The source must be intact as well, for rename as for copy.
TEST_P(RenameCopy, ExistingDirectoryAtTheDestinationIsThePlatformsError) {
  container.writeFile("Documents/a.txt", "a");
  container.writeFile("Documents/d/inner.txt", "inner");
  auto result = run(documentURL("a.txt"), documentURL("d"));
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().is<MEVFILEError>());
  EXPECT_EQ(container.readFile("Documents/a.txt"), "a");
  EXPECT_EQ(container.readFile("Documents/d/inner.txt"), "inner");
}

// Neither operation makes missing parent folders, and neither takes a flag for it as saving does.
TEST_P(RenameCopy, MissingDestinationParentIsThePlatformsError) {
  container.writeFile("Documents/a.txt", "a");
  auto result = run(documentURL("a.txt"), documentURL("no/b.txt"));
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(result.error().is<MEVFILEError>());
  EXPECT_FALSE(container.exists("Documents/no"));
  EXPECT_TRUE(container.exists("Documents/a.txt"));
}

// The file lies two levels down, so a copy has to descend into subfolders to pass.
TEST_P(RenameCopy, DirectoriesGoWithTheirContents) {
  container.writeFile("Documents/d/x/y.txt", "y");
  ASSERT_TRUE(run(documentURL("d"), documentURL("e")));
  EXPECT_EQ(container.readFile("Documents/e/x/y.txt"), "y");
  EXPECT_EQ(container.exists("Documents/d/x/y.txt"), sourceStays());
}

// The missing source has to be noticed before the destination is cleared away, or the failed call
// would cost the caller b.txt.
TEST_P(RenameCopy, MissingSourceLeavesTheDestinationAlone) {
  container.writeFile("Documents/b.txt", "b");
  auto result = run(documentURL("no such.txt"), documentURL("b.txt"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            AnyError(MEVFILEFileManagerError::fileNotFound(container.at("Documents/no such.txt"))));
  EXPECT_EQ(container.readFile("Documents/b.txt"), "b");
}

INSTANTIATE_TEST_SUITE_P(Operations, RenameCopy,
                         ::testing::Values(Operation::rename, Operation::copy),
                         [](const auto& info) {
                           // The text becomes the last part of the test's name, where only
                           // letters, digits and underscores are allowed and duplicates aren't.
                           return info.param == Operation::rename ? "rename" : "copy";
                         });

}  // namespace
}  // namespace mev::testing

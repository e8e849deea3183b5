/*
 * Runs the manager's directory operations against a real temporary container and compares both the
 * returned errors and what is left on disk. Tests put items in place through the container, act
 * through URLs resolved in the document directory, then look at the container again, so a result
 * is not judged by the manager's word alone. Listings with attributes are held against the plain
 * listing and single-item lookups, and a file manager that alters its listings stands in for
 * changes made by another process. The last test needs no disk: it checks how a map of platform
 * attributes becomes the item model.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "LibraryFixture.h"
#include "mev/MEVFilesystemLib/MEVFILEDirectoryManagerError.h"
#include "mev/MEVFilesystemLib/MEVFILEFileManagerError.h"
#include "mev/platform/foundation/PosixFileManager.h"

namespace mev::testing {
namespace {

using platform::AnyError;
using platform::FileAttributeKey;

// Kept as AnyError, the type that failed results are compared with, so a match covers the concrete
// error type as well as its case.
const AnyError alreadyExists = MEVFILEDirectoryManagerError::alreadyExists();
const AnyError notEmpty = MEVFILEDirectoryManagerError::notEmpty();

// Adds nothing to the fixture but a suite name. GoogleTest builds a new fixture object for each
// test, so each starts with its own container.
class Directories : public LibraryFixture {};

TEST_F(Directories, CreateNestedDirectories) {
  auto nested = documentURL("a/b/c");
  auto refused = manager.createDirectory(nested, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), missingParent);
  // The refusal must leave nothing behind: not even the first missing level, "a", may have been
  // created.
  EXPECT_FALSE(container.exists("Documents/a"));

  ASSERT_TRUE(manager.createDirectory(nested, true));
  EXPECT_TRUE(std::filesystem::is_directory(container.at("Documents/a/b/c")));
  // Here "a/b" exists from the step before, so only the last level is missing and the flag can
  // stay false.
  ASSERT_TRUE(manager.createDirectory(documentURL("a/b/d"), false));
  EXPECT_TRUE(std::filesystem::is_directory(container.at("Documents/a/b/d")));
}

// An existing item is refused with either flag, whether it is a file or a directory. This differs
// from "mkdir -p", which accepts a directory that is already there.
TEST_F(Directories, CreateWhereAnItemExistsIsAlreadyExists) {
  container.writeFile("Documents/plain", "file without extension");
  container.makeDirectory("Documents/dir");
  for (const char* name : {"plain", "dir"}) {
    for (bool intermediate : {false, true}) {
      SCOPED_TRACE(::testing::Message() << name << " intermediate=" << intermediate);
      auto created = manager.createDirectory(documentURL(name), intermediate);
      ASSERT_FALSE(created.has_value());
      EXPECT_EQ(created.error(), alreadyExists);
    }
  }
}

TEST_F(Directories, RemoveWithoutTheFlag) {
  container.makeDirectory("Documents/empty");
  // The directory holds only a dot file, which has to count as content. If the emptiness check
  // skipped hidden names, the removal would delete it.
  container.writeFile("Documents/hidden/.keep", "");
  container.writeFile("Documents/a.txt", "a");
  ASSERT_TRUE(manager.removeDirectory(documentURL("empty"), false));
  EXPECT_FALSE(container.exists("Documents/empty"));

  auto hidden = manager.removeDirectory(documentURL("hidden"), false);
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error(), notEmpty);
  EXPECT_TRUE(container.exists("Documents/hidden/.keep"));

  // Without the flag the directory is listed first to see whether it is empty. Listing a plain
  // file fails, and that platform error comes back unconverted, with the file left in place.
  auto file = manager.removeDirectory(documentURL("a.txt"), false);
  ASSERT_FALSE(file.has_value());
  EXPECT_FALSE(file.error().is<MEVFILEError>()) << "the listing's platform error";
  EXPECT_TRUE(container.exists("Documents/a.txt"));
}

// With the flag there is no demand for emptiness, and a plain file is removed as readily as a
// directory tree.
TEST_F(Directories, RemoveWithTheFlagTakesContentsAndFiles) {
  container.writeFile("Documents/full/x/y.txt", "y");
  container.writeFile("Documents/a.txt", "a");
  ASSERT_TRUE(manager.removeDirectory(documentURL("full"), true));
  ASSERT_TRUE(manager.removeDirectory(documentURL("a.txt"), true));
  EXPECT_FALSE(container.exists("Documents/full"));
  EXPECT_FALSE(container.exists("Documents/a.txt"));
}

TEST_F(Directories, MissingItemsAreFileNotFound) {
  // The expected path ends in a slash although the name asked for has none, and its space is not
  // percent-encoded. All three calls must report this same path.
  const AnyError expected =
      MEVFILEFileManagerError::fileNotFound(container.at("Documents/gone dir/"));
  auto removed = manager.removeDirectory(documentURL("gone dir"), true);
  auto listed = manager.listDirectory(documentURL("gone dir"));
  auto attributes = manager.getItemAttributes(documentURL("gone dir"));
  ASSERT_FALSE(removed.has_value());
  ASSERT_FALSE(listed.has_value());
  ASSERT_FALSE(attributes.has_value());
  EXPECT_EQ(removed.error(), expected);
  EXPECT_EQ(listed.error(), expected);
  EXPECT_EQ(attributes.error(), expected);
  EXPECT_TRUE(removed.error().localizedDescription().starts_with("Can't find file at path '"));
}

TEST_F(Directories, ListGivesFullURLsIncludingHiddenEntries) {
  container.makeDirectory("Documents/empty");
  container.writeFile("Documents/d/.hidden", "");
  container.writeFile("Documents/d/a b.txt", "");
  container.makeDirectory("Documents/d/sub");
  auto empty = manager.listDirectory(documentURL("empty"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  auto listed = manager.listDirectory(documentURL("d"));
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> texts;
  for (const auto& entry : *listed) texts.push_back(entry.absoluteString());
  // The file system promises no order for directory entries, so the texts are sorted before they
  // are compared with a fixed list.
  std::sort(texts.begin(), texts.end());
  const std::string base = "file://" + container.at("Documents/d/");
  // The URLs are percent-encoded, so "a b.txt" shows as "a%20b.txt", and a subdirectory ends in a
  // slash. The order is by byte value: "." comes before "a", and "a" before "s".
  EXPECT_EQ(texts, (std::vector<std::string>{base + ".hidden", base + "a%20b.txt", base + "sub/"}));
}

TEST_F(Directories, AttributesOfFilesAndDirectories) {
  container.writeFile("Documents/a.txt", "12345");
  container.makeDirectory("Documents/d");
  auto file = manager.getItemAttributes(documentURL("a.txt"));
  auto directory = manager.getItemAttributes(documentURL("d"));
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(directory.has_value());
  EXPECT_EQ(file->type, MEVFILEItemType::file);
  EXPECT_EQ(file->size, 5u);
  // In milliseconds 1.0e12 falls in 2001, so a file just written lies above it. The same time in
  // seconds, about 1.7e9, would fail.
  EXPECT_GT(file->modificationDateTimestamp, 1.0e12) << "milliseconds since 1970";
  EXPECT_EQ(directory->type, MEVFILEItemType::directory);
  // Where the file system keeps a birth time (statx), it is the creation date.
  auto platformAttributes =
      container.fileManager()->attributesOfItem(container.at("Documents/a.txt"));
  ASSERT_TRUE(platformAttributes.has_value());
  if (platformAttributes->contains(FileAttributeKey::creationDate)) {
    EXPECT_GT(file->creationDateTimestamp, 1.0e12);
  } else {
    // A platform map without a creation date gives 0 in the model instead of an error.
    EXPECT_EQ(file->creationDateTimestamp, 0);
  }
}

TEST_F(Directories, ListingWithAttributesGivesEachItemAsGetItemAttributesDoes) {
  container.writeFile("Documents/d/a.txt", "12345");
  container.writeFile("Documents/d/.hidden", "");
  container.writeFile("Documents/d/sub/x.txt", "x");
  // The links and the FIFO are items for which two separate ways of reading attributes could
  // easily disagree. Both link targets are relative and so resolve inside "d".
  std::filesystem::create_symlink("a.txt", container.at("Documents/d/to-a"));
  std::filesystem::create_directory_symlink("sub", container.at("Documents/d/to-sub"));
  ASSERT_EQ(::mkfifo(container.at("Documents/d/fifo").c_str(), 0600), 0);
  auto listed = manager.listDirectory(documentURL("d"));
  auto items = manager.listDirectoryWithAttributes(documentURL("d"));
  ASSERT_TRUE(listed.has_value());
  ASSERT_TRUE(items.has_value()) << items.error().localizedDescription();
  // Stops on a mismatch, since the loop below uses one index for both lists. It also expects the
  // same order from both, as nothing changes "d" between the two calls.
  ASSERT_EQ(items->size(), listed->size());
  for (std::size_t i = 0; i < listed->size(); ++i) {
    SCOPED_TRACE((*listed)[i].absoluteString());
    EXPECT_EQ((*items)[i].url, (*listed)[i]);
    auto attributes = manager.getItemAttributes((*listed)[i]);
    ASSERT_TRUE(attributes.has_value());
    EXPECT_EQ((*items)[i].attributes, *attributes);
  }
}

// A file manager whose listings show what a listing racing with changes can see: "gone.txt"
// removed between the listing and its lookup, and a directory "f" replaced by a file after its
// entry was read.
class RacedListing final : public platform::PosixFileManager {
 public:
  using PosixFileManager::PosixFileManager;
  platform::Result<std::vector<platform::DirectoryEntry>> contentsOfDirectoryWithAttributes(
      const platform::URL& url) const override {
    auto entries = PosixFileManager::contentsOfDirectoryWithAttributes(url);
    // A listing that really failed is passed on untouched, which is how the "file.txt" and "none"
    // cases below get their errors.
    if (!entries) return entries;
    for (platform::DirectoryEntry& entry : *entries) {
      if (entry.url.lastPathComponent() == "gone.txt") {
        // The file is really deleted and its attributes are cleared, so the entry has nothing to
        // offer and a later lookup finds nothing on disk.
        std::filesystem::remove(entry.url.path());
        entry.attributes.reset();
      } else if (entry.url.lastPathComponent() == "f") {
        // Passing true makes the URL name a directory, "f/", while a regular file sits on disk. A
        // URL built from a bare path has no sandbox, so the one of the original entry is carried
        // over.
        entry.url = platform::URL::fileURL(entry.url.path(), true).withSandboxOf(entry.url);
      }
    }
    return entries;
  }
};

// One item that cannot be looked up fails the whole listing, and the error names that item, not
// the directory that was listed.
TEST_F(Directories, ListingWithAttributesFailsWithTheFailingItemsError) {
  container.writeFile("Library/secret.txt", "s");
  container.writeFile("Documents/file.txt", "f");
  container.writeFile("Documents/vanishing/gone.txt", "");
  container.writeFile("Documents/replaced/f", "");
  container.makeDirectory("Documents/dangling");
  container.makeDirectory("Documents/escaping");
  std::filesystem::create_symlink("missing.txt", container.at("Documents/dangling/l"));
  // This target exists in the container but outside Documents. The expected error is "not found"
  // at the link's own path, so the target's location does not show in it.
  std::filesystem::create_symlink(container.at("Library/secret.txt"),
                                  container.at("Documents/escaping/l"));
  // Works on the same container as the fixture's manager, so URLs resolved by that one are valid
  // here too.
  MEVFILEManager racing(std::make_shared<RacedListing>(container.path()));
  struct Case {
    const char* directory;
    AnyError expected;
  };
  const Case cases[] = {
      {"dangling", MEVFILEFileManagerError::fileNotFound(container.at("Documents/dangling/l"))},
      {"escaping", MEVFILEFileManagerError::fileNotFound(container.at("Documents/escaping/l"))},
      {"vanishing",
       MEVFILEFileManagerError::fileNotFound(container.at("Documents/vanishing/gone.txt"))},
      {"replaced", MEVFILEFileManagerError::fileNotFound(container.at("Documents/replaced/f/"))},
      // Items that are no directory fail as the plain listing does.
      {"file.txt", manager.listDirectory(documentURL("file.txt")).error()},
      {"none", MEVFILEFileManagerError::fileNotFound(container.at("Documents/none/"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    auto items = racing.listDirectoryWithAttributes(documentURL(c.directory));
    ASSERT_FALSE(items.has_value());
    EXPECT_EQ(items.error(), c.expected) << items.error().localizedDescription();
  }
}

TEST(ItemAttributeModel, CreateFromAnAttributeMap) {
  using platform::Date;
  // The four expected values are, in order, the creation time, modification time, size and type.
  struct Case {
    const char* name;
    platform::FileAttributes attributes;
    MEVFILEItemAttributeModel expected;
  };
  // Dates go from seconds to milliseconds, so 1.5 becomes 1500, and fractions stay: 1.0000005
  // gives 1000.0005, not 1000. An entry that is absent, negative as a size or of the wrong kind
  // leaves the default, which is 0 or file. Only the directory type gives a directory, so a
  // symbolic link counts as a file.
  const Case cases[] = {
      {"empty map", {}, {0, 0, 0, MEVFILEItemType::file}},
      {"dates in milliseconds",
       {{FileAttributeKey::creationDate, Date{1.5}},
        {FileAttributeKey::modificationDate, Date{2.0}}},
       {1500.0, 2000.0, 0, MEVFILEItemType::file}},
      {"sub-millisecond fraction kept",
       {{FileAttributeKey::creationDate, Date{1.0000005}}},
       {1.0000005 * 1000, 0, 0, MEVFILEItemType::file}},
      {"size", {{FileAttributeKey::size, std::int64_t{42}}}, {0, 0, 42, MEVFILEItemType::file}},
      {"negative size is not representable",
       {{FileAttributeKey::size, std::int64_t{-1}}},
       {0, 0, 0, MEVFILEItemType::file}},
      {"directory",
       {{FileAttributeKey::type, std::string(FileTypeDirectoryValue)}},
       {0, 0, 0, MEVFILEItemType::directory}},
      {"symbolic link",
       {{FileAttributeKey::type, std::string(platform::fileTypeSymbolicLink)}},
       {0, 0, 0, MEVFILEItemType::file}},
      {"values of the wrong kind",
       {{FileAttributeKey::creationDate, std::string("x")},
        {FileAttributeKey::size, std::string("7")},
        {FileAttributeKey::type, std::int64_t{1}}},
       {0, 0, 0, MEVFILEItemType::file}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The comparison covers the whole model. The fractional case writes its expected value as a
    // product, so it is rounded as a multiplication by 1000 would be.
    EXPECT_EQ(MEVFILEItemAttributeModel::create(c.attributes), c.expected);
  }
  // These texts are fixed values that other code may compare against, so a change to them should
  // show up here.
  EXPECT_EQ(FileTypeDirectoryValue, "NSFileTypeDirectory");
  EXPECT_EQ(codingKey(MEVFILEItemType::directory), "directory");
  EXPECT_EQ(codingKey(MEVFILEItemType::file), "file");
}

}  // namespace
}  // namespace mev::testing

/*
 * Runs file manager operations on real files in a temporary container, then checks the outcome by
 * another route: std::filesystem, raw system calls or the container's helpers. The fixture turns
 * container-relative paths into file URLs and reaches the manager through its abstract interface.
 * Failing calls are judged by error code, domain or message, often followed by a look at the disk
 * to show that sources survive and nothing half-made stays behind. Two subclasses of
 * PosixFileManager override one operation each, to stage a race and a forced failure.
 */
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/PosixFileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TempContainer.h"

namespace mev::platform {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so each has its own container object.
// Tests count on Documents and tmp being there from the start: creating Documents/one without
// intermediates, or moving a tree to tmp/moved, would fail without the parent.
class FileManagerTest : public ::testing::Test {
 protected:
  URL url(const std::string& relative) const { return URL::fileURL(container.at(relative)); }
  // The second argument marks the URL as a directory's, so callers can leave the trailing slash
  // out of the relative path.
  URL directoryURL(const std::string& relative) const {
    return URL::fileURL(container.at(relative), true);
  }
  // Tests get the interface rather than PosixFileManager, so they can use only what FileManager
  // declares, and only its const operations.
  const FileManager& manager() const { return *container.fileManager(); }

  // Gives the children's URL texts in sorted order. A failed listing is recorded as a test failure
  // and gives an empty vector, so the caller carries on.
  std::vector<std::string> childTexts(const std::string& relative) const {
    Result<std::vector<URL>> children = manager().contentsOfDirectory(directoryURL(relative));
    EXPECT_TRUE(children.has_value());
    std::vector<std::string> texts;
    for (const URL& child : children.value_or(std::vector<URL>{})) {
      texts.push_back(child.absoluteString());
    }
    // The order in which a file system returns directory entries is unspecified, so the texts are
    // sorted before they are compared with a fixed list.
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  testing::TempContainer container;
};

// Checks the full shape of a missing-item error. The description quotes just the last path
// component, then the failed action and the system's reason, so each caller passes the wording of
// its own operation.
void expectNoSuchFile(const AnyError& error, std::string_view description) {
  EXPECT_EQ(error.domain(), fileErrorDomain);
  EXPECT_EQ(error.code(), 4);
  EXPECT_EQ(error.localizedDescription(), description);
}

TEST_F(FileManagerTest, StandardDirectoriesOfTheContainer) {
  std::string dir = container.path();
  struct Case {
    SearchPathDirectory kind;
    std::string path;
  };
  const Case cases[] = {
      {SearchPathDirectory::documents, dir + "/Documents/"},
      {SearchPathDirectory::library, dir + "/Library/"},
      {SearchPathDirectory::caches, dir + "/Library/Caches/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<URL> urls = manager().urls(c.kind);
    // Must stop the test when it fails, because the next lines read urls[0].
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], URL::fileURL(c.path));
    // The slash matters when names are appended or resolved against the URL: without it the last
    // component could be taken for a file.
    EXPECT_EQ(urls[0].absoluteString().back(), '/');
  }
  EXPECT_EQ(manager().temporaryDirectory(), URL::fileURL(dir + "/tmp/"));
}

TEST_F(FileManagerTest, StandardDirectoriesAreHandedOutConfined) {
  // Lies in the container's root, outside all three directories tested. From Library/Caches, the
  // path ../../outside.txt leads exactly here, so that case cannot fail merely because the file is
  // missing; from Documents or tmp the same path points above the container.
  container.writeFile("outside.txt", "out");
  for (const URL& directory :
       {manager().urls(SearchPathDirectory::documents)[0],
        manager().urls(SearchPathDirectory::caches)[0], manager().temporaryDirectory()}) {
    SCOPED_TRACE(directory.absoluteString());
    ASSERT_TRUE(directory.sandbox());
    // Confining a URL that is already confined keeps the sandbox it has instead of setting up
    // another.
    EXPECT_EQ(directory.sandboxed().sandbox(), directory.sandbox());
    EXPECT_TRUE(manager().write(Bytes(), directory.appendingPathComponent("in.txt")));
    // Even a path written to lead outside stays below the directory.
    auto escaped = manager().contentsOf(directory.appendingPath("../../outside.txt"));
    ASSERT_FALSE(escaped.has_value());
    // Code 513, not the 4 of a missing item, shows that the path was refused rather than looked up
    // and not found.
    EXPECT_EQ(escaped.error().code(), 513);
  }
}

// Identity is decided by device and inode, not by path text or content. A hard link shares the
// inode and counts as the same item, while other.txt has equal content but its own inode.
TEST_F(FileManagerTest, SameItemIsOneDeviceAndInode) {
  container.writeFile("Documents/a.txt", "a");
  container.writeFile("Documents/other.txt", "a");
  fs::create_hard_link(container.at("Documents/a.txt"), container.at("Documents/hard.txt"));
  fs::create_symlink("a.txt", container.at("Documents/link.txt"));
  // A link to its own directory makes self/a.txt a second route to a.txt. Links on the way are
  // followed, whereas link.txt, a link as the last component, is compared as the link itself and
  // so differs.
  fs::create_directory_symlink(".", container.at("Documents/self"));
  const URL documents = manager().urls(SearchPathDirectory::documents)[0];
  struct Case {
    const char* other;
    bool same;
  };
  // A missing item is the same as nothing, and the answer is a plain false rather than an error.
  const Case cases[] = {
      {"a.txt", true},     {"./a.txt", true},    {"self/a.txt", true},   {"hard.txt", true},
      {"link.txt", false}, {"other.txt", false}, {"missing.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    EXPECT_EQ(manager().isSameItem(documents.appendingPathComponent("a.txt"),
                                   documents.appendingPath(c.other)),
              c.same);
  }
  EXPECT_TRUE(manager().isSameItem(url("Documents/a.txt"), documents.appendingPath("a.txt")))
      << "a raw path and a confined one";
}

TEST_F(FileManagerTest, CreateStandardDirectoriesMakesTheContainer) {
  // The path has a trailing slash, which containerPath() drops, and a space, which must be real on
  // disk but escaped in URLs.
  PosixFileManager fresh(container.at("new container/"));
  EXPECT_EQ(fresh.containerPath(), container.at("new container"));
  ASSERT_TRUE(fresh.createStandardDirectories().has_value());
  for (const char* name : {"Documents", "Library", "Library/Caches", "tmp"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(fs::is_directory(container.at("new container/") + name));
  }
  // Library/NoCloud is not one of the standard directories, so creating those must not bring it
  // into being.
  EXPECT_FALSE(container.exists("new container/Library/NoCloud"));
  // A second call finds the directories in place and still succeeds, unlike createDirectory, which
  // reports an existing directory as an error.
  EXPECT_TRUE(fresh.createStandardDirectories().has_value());
  // Only the space is written escaped here. The container's own path is pasted in as it is, so the
  // comparison needs that path to hold no character that a URL would escape.
  EXPECT_EQ(fresh.urls(SearchPathDirectory::documents)[0].absoluteString(),
            "file://" + container.path() + "/new%20container/Documents/");
}

TEST_F(FileManagerTest, FileExistsFollowsSymbolicLinks) {
  container.writeFile("Documents/f.txt", "x");
  container.makeDirectory("Documents/d");
  fs::create_directory_symlink(container.at("Documents/d"), container.at("Documents/dirlink"));
  // The link itself exists but its target does not. Since the check follows links, the answer is
  // that nothing exists.
  fs::create_symlink(container.at("Documents/none"), container.at("Documents/dangling"));
  struct Case {
    std::string relative;
    bool exists;
    bool isDirectory;
  };
  // A trailing slash asks for a directory: Documents/d/ exists, but Documents/f.txt/ does not,
  // although the file is there without the slash.
  const Case cases[] = {
      {"Documents/f.txt", true, false},     {"Documents/d", true, true},
      {"Documents/d/", true, true},         {"Documents/dirlink", true, true},
      {"Documents/dangling", false, false}, {"Documents/none", false, false},
      {"Documents/f.txt/", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    // Starts as the opposite of the expected value, so a call that leaves the output untouched
    // fails the test. For the dangling link it starts true and must come back false, which shows
    // it is written even when nothing exists.
    bool isDirectory = !c.isDirectory;
    EXPECT_EQ(manager().fileExists(container.at(c.relative), isDirectory), c.exists);
    EXPECT_EQ(isDirectory, c.isDirectory);
    EXPECT_EQ(manager().fileExists(container.at(c.relative)), c.exists);
  }
}

TEST_F(FileManagerTest, CreateDirectory) {
  EXPECT_TRUE(manager().createDirectory(directoryURL("Documents/one"), false).has_value());
  EXPECT_TRUE(fs::is_directory(container.at("Documents/one")));

  // Without intermediates, a missing parent gives the missing-item code, and the check after it
  // shows that not even the first level, Documents/a, was made.
  Result<void> missingParent = manager().createDirectory(url("Documents/a/b/c"), false);
  ASSERT_FALSE(missingParent.has_value());
  EXPECT_EQ(missingParent.error().code(), 4);
  EXPECT_FALSE(container.exists("Documents/a"));

  EXPECT_TRUE(manager().createDirectory(directoryURL("Documents/a/b/c"), true).has_value());
  EXPECT_TRUE(fs::is_directory(container.at("Documents/a/b/c")));

  // An existing directory is an error in both modes. This differs from mkdir -p, so callers that
  // only want the directory to be there must accept the fileExists code.
  for (bool intermediates : {false, true}) {
    SCOPED_TRACE(intermediates);
    Result<void> existing = manager().createDirectory(url("Documents/a/b/c"), intermediates);
    ASSERT_FALSE(existing.has_value());
    EXPECT_EQ(existing.error().code(), static_cast<std::int64_t>(FileErrorCode::fileExists));
  }

  // A regular file stands where a parent directory is needed. The call must fail even with
  // intermediates allowed; the test leaves the exact code open.
  container.writeFile("Documents/file", "x");
  Result<void> throughFile = manager().createDirectory(url("Documents/file/sub/x"), true);
  ASSERT_FALSE(throughFile.has_value());
  EXPECT_FALSE(container.exists("Documents/file/sub"));
}

TEST_F(FileManagerTest, RemoveItemRemovesTreesWithoutFollowingLinks) {
  container.writeFile("keep/precious.txt", "keep me");
  container.writeFile("Documents/tree/a/b/deep.txt", "x");
  container.writeFile("Documents/tree/.hidden", "x");
  // This link sits inside the tree and points to a directory outside it. A removal that followed
  // links would empty keep, so the later read of precious.txt is what proves the rule.
  fs::create_directory_symlink(container.at("keep"), container.at("Documents/tree/a/link"));
  fs::create_symlink(container.at("keep/precious.txt"), container.at("Documents/filelink"));

  ASSERT_TRUE(manager().removeItem(directoryURL("Documents/tree")).has_value());
  EXPECT_FALSE(container.exists("Documents/tree"));
  // Removing a link to a file takes away the link alone, not its target.
  ASSERT_TRUE(manager().removeItem(url("Documents/filelink")).has_value());
  EXPECT_FALSE(container.exists("Documents/filelink"));
  EXPECT_EQ(container.readFile("keep/precious.txt"), "keep me");

  container.writeFile("Documents/f.txt", "x");
  ASSERT_TRUE(manager().removeItem(url("Documents/f.txt")).has_value());
  EXPECT_FALSE(container.exists("Documents/f.txt"));

  Result<void> missing = manager().removeItem(url("Documents/gone.txt"));
  ASSERT_FALSE(missing.has_value());
  expectNoSuchFile(missing.error(),
                   "The file 'gone.txt' couldn't be removed: No such file or directory");
}

// POSIX rename() silently replaces an existing file, so the manager has to refuse on its own
// account. Both an existing file and an existing directory give the same fileExists code.
TEST_F(FileManagerTest, MoveItemRefusesAnExistingDestination) {
  container.writeFile("Documents/a.txt", "a");
  container.writeFile("Documents/b.txt", "b");
  container.makeDirectory("Documents/dir");

  for (std::string destination : {"Documents/b.txt", "Documents/dir"}) {
    SCOPED_TRACE(destination);
    Result<void> moved = manager().moveItem(url("Documents/a.txt"), url(destination));
    ASSERT_FALSE(moved.has_value());
    EXPECT_EQ(moved.error().code(), static_cast<std::int64_t>(FileErrorCode::fileExists));
  }
  // After the refusals both files must hold their old content: neither was moved, and neither was
  // overwritten.
  EXPECT_EQ(container.readFile("Documents/a.txt"), "a");
  EXPECT_EQ(container.readFile("Documents/b.txt"), "b");

  ASSERT_TRUE(manager().moveItem(url("Documents/a.txt"), url("Documents/c.txt")).has_value());
  EXPECT_FALSE(container.exists("Documents/a.txt"));
  EXPECT_EQ(container.readFile("Documents/c.txt"), "a");

  // The earlier refused move left Documents/dir in place, so it can now serve as the source. The
  // file below it shows that a directory moves with its contents, here from Documents to tmp.
  container.writeFile("Documents/dir/inner/x.txt", "x");
  ASSERT_TRUE(
      manager().moveItem(directoryURL("Documents/dir"), directoryURL("tmp/moved")).has_value());
  EXPECT_EQ(container.readFile("tmp/moved/inner/x.txt"), "x");

  Result<void> missing = manager().moveItem(url("Documents/none"), url("Documents/n2"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), 4);
  // A missing source and a missing destination parent share code 4, so the code alone does not
  // tell which side was absent. The parent is not created, and the source stays where it was.
  Result<void> noParent = manager().moveItem(url("Documents/c.txt"), url("Documents/no/c.txt"));
  ASSERT_FALSE(noParent.has_value());
  EXPECT_EQ(noParent.error().code(), 4);
  EXPECT_TRUE(container.exists("Documents/c.txt"));
}

TEST_F(FileManagerTest, CopyItemCopiesFilesAndTrees) {
  container.writeFile("Documents/a.txt", "content");
  ::chmod(container.at("Documents/a.txt").c_str(), 0640);
  ASSERT_TRUE(manager().copyItem(url("Documents/a.txt"), url("Documents/b.txt")).has_value());
  EXPECT_EQ(container.readFile("Documents/b.txt"), "content");
  EXPECT_EQ(container.readFile("Documents/a.txt"), "content");
  // Mode 0640 was set on the source because it differs from the 0644 that a new file gets under
  // the common umask of 022. Finding it on the copy shows that the permissions were carried over.
  EXPECT_EQ(fs::status(container.at("Documents/b.txt")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The tree gathers the entries a recursive copy could lose: a nested file, a hidden file, an
  // empty file, an empty directory and a symbolic link.
  container.writeFile("Documents/tree/sub/x.txt", "x");
  container.writeFile("Documents/tree/.hidden", "h");
  container.writeFile("Documents/tree/zero", "");
  container.makeDirectory("Documents/tree/empty");
  fs::create_symlink("sub/x.txt", container.at("Documents/tree/link"));
  ASSERT_TRUE(
      manager().copyItem(directoryURL("Documents/tree"), directoryURL("tmp/copy")).has_value());
  EXPECT_EQ(container.readFile("tmp/copy/sub/x.txt"), "x");
  EXPECT_EQ(container.readFile("tmp/copy/.hidden"), "h");
  EXPECT_TRUE(container.exists("tmp/copy/zero"));
  EXPECT_EQ(container.readFile("tmp/copy/zero"), "");
  EXPECT_TRUE(fs::is_directory(container.at("tmp/copy/empty")));
  // The link is recreated as a link with its text unchanged. Being relative, sub/x.txt then
  // resolves inside the copy and not in the source tree.
  ASSERT_TRUE(fs::is_symlink(container.at("tmp/copy/link")));
  EXPECT_EQ(fs::read_symlink(container.at("tmp/copy/link")), "sub/x.txt");
  EXPECT_EQ(container.readFile("Documents/tree/sub/x.txt"), "x");
}

TEST_F(FileManagerTest, CopyItemRefusesExistingDestinationsAndItself) {
  container.writeFile("Documents/a.txt", "a");
  container.writeFile("Documents/b.txt", "b");
  Result<void> copied = manager().copyItem(url("Documents/a.txt"), url("Documents/b.txt"));
  ASSERT_FALSE(copied.has_value());
  EXPECT_EQ(copied.error().code(), static_cast<std::int64_t>(FileErrorCode::fileExists));
  EXPECT_EQ(container.readFile("Documents/b.txt"), "b");

  // The destination lies within the source. A copy that went ahead could meet its own output while
  // walking the tree, so it must be refused, and without leaving the inner directory behind.
  container.writeFile("Documents/tree/x.txt", "x");
  Result<void> intoItself =
      manager().copyItem(directoryURL("Documents/tree"), directoryURL("Documents/tree/inner"));
  ASSERT_FALSE(intoItself.has_value());
  EXPECT_FALSE(container.exists("Documents/tree/inner"));

  Result<void> missing = manager().copyItem(url("Documents/none"), url("Documents/n2"));
  ASSERT_FALSE(missing.has_value());
  expectNoSuchFile(missing.error(),
                   "The file 'none' couldn't be copied: No such file or directory");
}

TEST_F(FileManagerTest, FailedCopyLeavesNoPartialTree) {
  // A named pipe cannot be copied, so the copy fails part way through the tree.
  container.writeFile("Documents/tree/a.txt", "a");
  container.writeFile("Documents/tree/sub/b.txt", "b");
  ASSERT_EQ(::mkfifo(container.at("Documents/tree/sub/pipe").c_str(), 0600), 0);
  Result<void> copied = manager().copyItem(directoryURL("Documents/tree"), directoryURL("tmp/c"));
  ASSERT_FALSE(copied.has_value());
  // The whole destination has to be gone, whatever had been copied before the pipe was reached.
  // Directory order is unspecified, so the test does not assume which files came first.
  EXPECT_FALSE(container.exists("tmp/c"));
  EXPECT_EQ(container.readFile("Documents/tree/sub/b.txt"), "b");
}

TEST_F(FileManagerTest, ContentsOfDirectoryListsEveryChildAsAFullURL) {
  container.writeFile("Documents/list/a b.txt", "x");
  container.writeFile("Documents/list/.hidden", "x");
  container.makeDirectory("Documents/list/sub");
  container.makeDirectory("Documents/list/.hiddendir");
  // Links to a real directory, yet it is listed without a trailing slash below, because the
  // listing describes the link and does not follow it.
  fs::create_directory_symlink(container.at("Documents/list/sub"),
                               container.at("Documents/list/link"));
  std::string base = URL::fileURL(container.at("Documents/list/")).absoluteString();
  // Hidden entries are included, real directories end in a slash, and the space is escaped. The
  // expected texts are in byte order, to match the sorted result: .hidden is a prefix of
  // .hiddendir/ and so comes first.
  EXPECT_EQ(childTexts("Documents/list"),
            (std::vector<std::string>{base + ".hidden", base + ".hiddendir/", base + "a%20b.txt",
                                      base + "link", base + "sub/"}));
  // An empty directory gives an empty list, so the . and .. entries are left out.
  EXPECT_TRUE(childTexts("Documents/list/sub").empty());
}

TEST_F(FileManagerTest, ContentsOfDirectoryFailsOnFilesAndMissingItems) {
  container.writeFile("Documents/f.txt", "x");
  Result<std::vector<URL>> ofFile = manager().contentsOfDirectory(url("Documents/f.txt"));
  ASSERT_FALSE(ofFile.has_value());
  EXPECT_EQ(ofFile.error().localizedDescription(),
            "The file 'f.txt' couldn't be opened: Not a directory");
  Result<std::vector<URL>> missing = manager().contentsOfDirectory(url("Documents/none"));
  ASSERT_FALSE(missing.has_value());
  expectNoSuchFile(missing.error(),
                   "The file 'none' couldn't be opened: No such file or directory");
}

// Holds the combined listing to the two simpler calls: same children in the same order as the
// plain listing, and for each child the same attributes as a separate lookup.
TEST_F(FileManagerTest, ListingWithAttributesGivesEachChildAsAttributesOfItemDoes) {
  container.writeFile("Documents/list/f.txt", "12345");
  container.writeFile("Documents/list/.hidden", "");
  container.makeDirectory("Documents/list/sub");
  fs::create_symlink("f.txt", container.at("Documents/list/to-f"));
  // Has no target, yet must still be listed with attributes, since the lookup describes the link
  // itself.
  fs::create_symlink("gone", container.at("Documents/list/dangling"));
  ASSERT_EQ(::mkfifo(container.at("Documents/list/fifo").c_str(), 0600), 0);
  const URL documents = URL::fileURL(container.at("Documents/"), true);
  // Runs once with a raw URL and once with a confined one, as the children have to inherit the
  // sandbox, or the lack of one, from the listed directory.
  for (const URL& base : {documents, documents.sandboxed()}) {
    SCOPED_TRACE(base.sandbox() ? "confined" : "raw");
    const URL list = base.appendingPath("list/");
    Result<std::vector<URL>> children = manager().contentsOfDirectory(list);
    Result<std::vector<DirectoryEntry>> entries = manager().contentsOfDirectoryWithAttributes(list);
    ASSERT_TRUE(children.has_value());
    ASSERT_TRUE(entries.has_value());
    // Guards the loop below, which uses one index for both vectors.
    ASSERT_EQ(entries->size(), children->size());
    for (std::size_t i = 0; i < children->size(); ++i) {
      const URL& child = (*children)[i];
      SCOPED_TRACE(child.absoluteString());
      EXPECT_EQ((*entries)[i].url, child);
      EXPECT_EQ((*entries)[i].url.sandbox() != nullptr, base.sandbox() != nullptr);
      Result<FileAttributes> own = manager().attributesOfItem(child);
      ASSERT_TRUE(own.has_value());
      EXPECT_EQ((*entries)[i].attributes, std::optional<FileAttributes>(*own));
    }
  }

  // On failure the two listings must report equal errors, for a file that is no directory as well
  // as for a missing item.
  container.writeFile("Documents/f.txt", "x");
  for (const char* relative : {"Documents/f.txt", "Documents/none"}) {
    SCOPED_TRACE(relative);
    Result<std::vector<URL>> children = manager().contentsOfDirectory(url(relative));
    Result<std::vector<DirectoryEntry>> entries =
        manager().contentsOfDirectoryWithAttributes(url(relative));
    ASSERT_FALSE(children.has_value());
    ASSERT_FALSE(entries.has_value());
    EXPECT_EQ(entries.error(), children.error());
  }
}

// Children are named by their percent-encoded names after the directory's text, in both
// listings, and each is looked up by its name as read.
TEST_F(FileManagerTest, ListedChildrenAreNamedByTheirEncodedNames) {
  struct Case {
    std::string name;
    bool directory;
    std::string encoded;
  };
  // Space, percent, hash, question mark and non-ASCII bytes are escaped, while the colon stays.
  // Each UTF-8 byte gets its own escape, so the two bytes C3 A9 become %C3%A9. A directory's slash
  // is added after the encoded name.
  const Case cases[] = {
      {"a b.txt", false, "a%20b.txt"},
      {"100%", false, "100%25"},
      {"x#y", false, "x%23y"},
      {"q?", false, "q%3F"},
      {"\xC3\xA9t\xC3\xA9", false, "%C3%A9t%C3%A9"},
      {"c:d", false, "c:d"},
      {"sub dir", true, "sub%20dir/"},
  };
  for (const Case& c : cases) {
    if (c.directory) {
      container.makeDirectory("Documents/enc/" + c.name);
    } else {
      container.writeFile("Documents/enc/" + c.name, c.name);
    }
  }
  // The listed URL is a parsed one whose text has an escape that is not needed.
  const URL listed =
      *URL::parse(URL::fileURL(container.at("Documents/")).absoluteString() + "%65nc/");
  // %65 is the escape for the letter e, so the listed URL names enc. The second URL has the same
  // text but carries the sandbox of Documents.
  for (const URL& base :
       {listed, listed.withSandboxOf(URL::fileURL(container.at("Documents/"), true).sandboxed())}) {
    SCOPED_TRACE(base.sandbox() ? "confined" : "raw");
    Result<std::vector<URL>> children = manager().contentsOfDirectory(base);
    Result<std::vector<DirectoryEntry>> entries = manager().contentsOfDirectoryWithAttributes(base);
    ASSERT_TRUE(children.has_value());
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), std::size(cases));
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const DirectoryEntry& entry = (*entries)[i];
      EXPECT_EQ(entry.url, (*children)[i]);
      texts.push_back(entry.url.absoluteString());
      // The lookup has to use the raw name. Searching the disk for a%20b.txt instead of "a b.txt"
      // would find nothing and leave the attributes absent.
      ASSERT_TRUE(entry.attributes.has_value()) << texts.back();
      EXPECT_EQ(entry.attributes,
                std::optional<FileAttributes>(*manager().attributesOfItem(entry.url)));
    }
    std::sort(texts.begin(), texts.end());
    std::vector<std::string> expected;
    for (const Case& c : cases) {
      // The expected base is spelled enc/, so the needless escape in the listed URL must not
      // survive into its children's texts.
      expected.push_back(URL::fileURL(container.at("Documents/enc/")).absoluteString() + c.encoded);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected);
  }
}

// A file manager whose lookup of a listed child named "gone-..." removes it first, as if it went
// away between the listing and its lookup.
class RemovingBeforeLookUp final : public PosixFileManager {
 public:
  using PosixFileManager::PosixFileManager;

 protected:
  // Keeps no state of its own, which matters because a large listing may call it from two threads
  // at once.
  bool lookUpChild(int directoryFd, const char* name, struct statx& attributes) const override {
    // The name is resolved against the open directory, so no path has to be rebuilt. Flag 0
    // removes a non-directory, which fits the plain files made by the test. The lookup that
    // follows then finds nothing.
    if (std::string_view(name).starts_with("gone-")) ::unlinkat(directoryFd, name, 0);
    return PosixFileManager::lookUpChild(directoryFd, name, attributes);
  }
};

// A child removed between the listing and its lookup stays listed, without attributes: the
// library then looks it up by itself and fails as for any missing item. Large directories are
// looked up on two threads; the outcome is the same.
TEST_F(FileManagerTest, ChildRemovedBeforeItsLookupIsListedWithoutAttributes) {
  const RemovingBeforeLookUp racing(container.path());
  for (int size : {3, 3000}) {
    SCOPED_TRACE(size);
    const std::string directory = "Documents/race" + std::to_string(size) + "/";
    std::size_t removed = 0;
    for (int i = 0; i < size; ++i) {
      // Picks indexes 1, 61, 121 and so on. With 3 files that removes one; with 3000 it removes
      // 50, the last being 2941, so the losses are spread over the whole range.
      const bool goes = i % 60 == 1;
      removed += goes ? 1 : 0;
      container.writeFile(directory + (goes ? "gone-" : "kept-") + std::to_string(i), "");
    }
    // Hides the fixture's url() function for the rest of the loop body.
    const URL url = URL::fileURL(container.at(directory)).sandboxed();
    // Has to come first, as the racing listing deletes files while it runs. This one records the
    // full set of children to compare with.
    Result<std::vector<URL>> before = manager().contentsOfDirectory(url);
    Result<std::vector<DirectoryEntry>> entries = racing.contentsOfDirectoryWithAttributes(url);
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), before->size());
    std::size_t gone = 0;
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const DirectoryEntry& entry = (*entries)[i];
      ASSERT_EQ(entry.url, (*before)[i]);
      if (entry.url.lastPathComponent().starts_with("gone-")) {
        ++gone;
        EXPECT_FALSE(entry.attributes.has_value()) << entry.url.absoluteString();
        // Confirms that the file really went away, so the absent attributes come from the staged
        // removal.
        EXPECT_FALSE(fs::exists(entry.url.path()));
      } else {
        ASSERT_TRUE(entry.attributes.has_value()) << entry.url.absoluteString();
        EXPECT_EQ(*entry.attributes, *manager().attributesOfItem(entry.url));
      }
    }
    // Shows that each removed file was still listed, and that the branch for missing attributes
    // was in fact taken.
    EXPECT_EQ(gone, removed);
  }
}

TEST_F(FileManagerTest, AttributesOfFileDirectoryAndLink) {
  container.writeFile("Documents/f.txt", "12345");
  container.makeDirectory("Documents/d");
  fs::create_directory_symlink(container.at("Documents/d"), container.at("Documents/link"));
  struct Case {
    std::string relative;
    std::string_view type;
  };
  // The link to a directory must be reported as a link, so the lookup does not follow it. A
  // trailing slash on a real directory changes nothing.
  const Case cases[] = {
      {"Documents/f.txt", fileTypeRegular},
      {"Documents/d", fileTypeDirectory},
      {"Documents/d/", fileTypeDirectory},
      {"Documents/link", fileTypeSymbolicLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    Result<FileAttributes> attributes = manager().attributesOfItem(container.at(c.relative));
    ASSERT_TRUE(attributes.has_value());
    EXPECT_EQ(std::get<std::string>(attributes->at(FileAttributeKey::type)), c.type);
    struct stat st {};
    // lstat() is the reference because it too describes a link and not its target; stat() would
    // give the target's size and date.
    ASSERT_EQ(::lstat(container.at(c.relative).c_str(), &st), 0);
    EXPECT_EQ(std::get<std::int64_t>(attributes->at(FileAttributeKey::size)), st.st_size);
    // Exact comparison of doubles works here only while both sides do the same arithmetic: seconds
    // plus nanoseconds divided by 1e9.
    EXPECT_EQ(std::get<Date>(attributes->at(FileAttributeKey::modificationDate)).secondsSince1970,
              double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
    // Not every file system records a creation time, so the key may be missing. When present, the
    // date must be positive and no later than the last status change, with one second of slack.
    if (attributes->contains(FileAttributeKey::creationDate)) {
      double created =
          std::get<Date>(attributes->at(FileAttributeKey::creationDate)).secondsSince1970;
      EXPECT_GT(created, 0);
      EXPECT_LE(created, double(st.st_ctim.tv_sec) + 1);
    }
  }
  ::mkfifo(container.at("Documents/fifo").c_str(), 0600);
  // A pipe is none of the three named types. It gets the unknown type instead of making the call
  // fail.
  Result<FileAttributes> fifo = manager().attributesOfItem(container.at("Documents/fifo"));
  ASSERT_TRUE(fifo.has_value());
  EXPECT_EQ(std::get<std::string>(fifo->at(FileAttributeKey::type)), fileTypeUnknown);

  Result<FileAttributes> missing = manager().attributesOfItem(container.at("Documents/x.txt"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), 4);
}

TEST_F(FileManagerTest, BackupExclusionIsAnExtendedAttribute) {
  container.makeDirectory("Library/NoCloud");
  Result<void> set = manager().setExcludedFromBackup(directoryURL("Library/NoCloud"), true);
  // User extended attributes depend on the file system. If the first call cannot set one, the rest
  // of the test has nothing to check and is skipped.
  if (!set)
    GTEST_SKIP() << "no user extended attributes here: " << set.error().localizedDescription();
  char value[8] = {};
  // getxattr() returns the value's length. The expected 1 means a single character with no
  // terminating zero.
  ASSERT_EQ(::getxattr(container.at("Library/NoCloud").c_str(), "user.mev.excluded-from-backup",
                       value, sizeof value),
            1);
  EXPECT_EQ(value[0], '1');
  EXPECT_TRUE(manager().setExcludedFromBackup(directoryURL("Library/NoCloud"), false).has_value());
  // The repeated call has nothing left to clear and must still succeed, so callers need not ask
  // for the current state first.
  EXPECT_TRUE(manager().setExcludedFromBackup(directoryURL("Library/NoCloud"), false).has_value());
  Result<void> missing = manager().setExcludedFromBackup(directoryURL("Library/None"), true);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), 4);
}

TEST_F(FileManagerTest, WriteAndReadContents) {
  // Holds a zero byte, a byte that is never valid in UTF-8 and a newline, so any treatment of the
  // content as text would show.
  Data bytes = {0, 1, 2, 0xFF, '\n'};
  ASSERT_TRUE(manager().write(Bytes(bytes), url("Documents/bin")).has_value());
  EXPECT_EQ(manager().contentsOf(url("Documents/bin")), bytes);

  // Replaces five bytes with one. If the old content were not dropped, the read would give more
  // than x.
  ASSERT_TRUE(manager().write(Bytes(Data{'x'}), url("Documents/bin")).has_value());
  EXPECT_EQ(container.readFile("Documents/bin"), "x");

  ASSERT_TRUE(manager().write(std::string("h\xC3\xA9"), url("Documents/u16"), TextEncoding::utf16));
  // The bytes are the mark FF FE, then 68 00 and E9 00, low byte first. The length 6 is given
  // explicitly because the literal contains zeros, at which the string would otherwise end.
  // Reading back removes the mark.
  EXPECT_EQ(container.readFile("Documents/u16"), std::string("\xFF\xFEh\0\xE9\0", 6));
  EXPECT_EQ(manager().stringContentsOf(url("Documents/u16"), TextEncoding::utf16), "h\xC3\xA9");

  ASSERT_TRUE(manager().write(Bytes(Data{}), url("Documents/empty")).has_value());
  // An empty file reads as empty data, not as an error.
  EXPECT_EQ(manager().contentsOf(url("Documents/empty")), Data{});
}

TEST_F(FileManagerTest, ContentsOfALargeFile) {
  // 3 MiB plus 17 bytes is 3145745, an odd size, so reading in even-sized blocks ends with a
  // partial one.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // Values run 0, 7, 14 and so on modulo 256, passing through all 256 byte values before they
  // repeat.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  container.writeFile("Documents/big", big);
  Result<Data> data = manager().contentsOf(url("Documents/big"));
  ASSERT_TRUE(data.has_value());
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
  EXPECT_TRUE(std::string(data->begin(), data->end()) == big);
}

TEST_F(FileManagerTest, TextEncodingFailures) {
  // C3 opens a two-byte UTF-8 sequence whose second byte is missing, so the file can be read but
  // not decoded.
  container.writeFile("Documents/bad.txt", "\xC3");
  Result<std::string> text =
      manager().stringContentsOf(url("Documents/bad.txt"), TextEncoding::utf8);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error().code(), 261);
  EXPECT_EQ(text.error().domain(), fileErrorDomain);

  Result<void> written =
      manager().write(std::string("\xC3\xA9"), url("Documents/ascii.txt"), TextEncoding::ascii);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().code(), 517);
  // Text that cannot be encoded must leave no file behind, not even an empty one.
  EXPECT_FALSE(container.exists("Documents/ascii.txt"));
}

TEST_F(FileManagerTest, ContentsErrorsCarryThePath) {
  Result<Data> missing = manager().contentsOf(url("Documents/nope.txt"));
  ASSERT_FALSE(missing.has_value());
  expectNoSuchFile(missing.error(),
                   "The file 'nope.txt' couldn't be opened: No such file or directory");

  // Reading a directory fails with the system's own reason, and the message names Documents
  // without a trailing slash.
  Result<Data> directory = manager().contentsOf(directoryURL("Documents"));
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().localizedDescription(),
            "The file 'Documents' couldn't be opened: Is a directory");

  // Writing does not create missing parents. The message quotes the file being saved, x.txt,
  // although it is the directory no that is absent.
  Result<void> noParent = manager().write(Bytes(Data{'x'}), url("Documents/no/x.txt"));
  ASSERT_FALSE(noParent.has_value());
  expectNoSuchFile(noParent.error(),
                   "The file 'x.txt' couldn't be saved: No such file or directory");
}

/// A file manager whose removal always fails, as a test double of the library would make it.
class FailingRemoval : public PosixFileManager {
 public:
  using PosixFileManager::PosixFileManager;
  // Ignores its argument and leaves the disk alone, so the file is still there for the check that
  // follows.
  Result<void> removeItem(const URL&) const override {
    return fail(Error::file(FileErrorCode::writeNoPermission, "no"));
  }
};

TEST_F(FileManagerTest, OperationsCanBeOverriddenOneByOne) {
  FailingRemoval failing(container.path());
  // Calls go through the base reference, so virtual dispatch has to pick the override for removal
  // and the inherited code for fileExists().
  const FileManager& asBase = failing;
  container.writeFile("Documents/f.txt", "x");
  EXPECT_FALSE(asBase.removeItem(url("Documents/f.txt")).has_value());
  EXPECT_TRUE(asBase.fileExists(container.at("Documents/f.txt")));
}

}  // namespace
}  // namespace mev::platform

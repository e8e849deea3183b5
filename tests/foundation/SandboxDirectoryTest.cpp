/*
 * Checks that paths used under a container's Documents directory are judged by where the file
 * system really leads, links included, and that nothing outside is created or removed through
 * them. SetUp builds a real tree on disk; the first tests locate paths in it and compare either
 * the resolved relative path or the ContainmentError. Later tests use a located result, once after
 * the tree has changed under it, and then go through FileManager with sandboxed URLs. Those look
 * at the disk as well as at the returned value, since a call that reports failure could still have
 * left something behind.
 */
#include "mev/platform/foundation/SandboxDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TempContainer.h"
#include "mev/platform/foundation/ContainmentError.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/PathResolver.h"

namespace mev::platform {
namespace {

namespace fs = std::filesystem;

/// A container whose Documents holds a directory, a file and links of every kind; "outside"
/// is a sibling of the container.
class SandboxDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolved first, because the paths in a ContainmentError are compared as strings with root
    // and documents: a link in the container's own path would make the same place look different.
    root = *PathResolver::resolve(container.path(), FinalLink::follow);
    documents = root + "/Documents";
    container.makeDirectory("Documents/sub");
    container.makeDirectory("Documents/x:");
    container.writeFile("Documents/sub/f.txt", "inside");
    fs::create_directory(container.at("outside"));
    container.writeFile("outside/secret.txt", "secret");
    fs::create_directory_symlink("sub", container.at("Documents/rel"));
    fs::create_directory_symlink(documents + "/sub", container.at("Documents/abs"));
    // Since self leads back to Documents, "self/.." is the parent of Documents; cancelling the two
    // names as text would give Documents instead.
    fs::create_directory_symlink(".", container.at("Documents/self"));
    fs::create_directory_symlink(container.at("outside"), container.at("Documents/out"));
    fs::create_symlink("missing.txt", container.at("Documents/dangling"));
    fs::create_symlink(container.at("outside/new.txt"), container.at("Documents/danglingOut"));
  }

  SandboxDirectory sandbox() const { return SandboxDirectory(container.at("Documents")); }

  testing::TempContainer container;
  std::string root;
  std::string documents;
};

TEST_F(SandboxDirectoryTest, PathsResolveAsTheKernelWalksThem) {
  struct Case {
    const char* path;
    const char* relative;  // null: refused as outside
    // Appended to root to give the path the error must report; read only when relative is null.
    const char* escapedTo = "";
  };
  // Links are followed before ".." is applied: "rel/../../x" goes to Documents/sub, up to
  // Documents, up to root, and ends at root + "/x". Names that do not exist are still accepted,
  // and "new/../x.txt" drops the missing name again. "%2e%2e" is a literal name, not an encoded
  // "..". "../DocumentsOld/x.txt" begins with the same characters as the sandbox path, so a bare
  // string prefix test would let it through.
  const Case cases[] = {
      {"sub/f.txt", "sub/f.txt"},
      {"sub/../sub/./f.txt", "sub/f.txt"},
      {"a//b///c", "a/b/c"},
      {"", ""},
      {"/", ""},
      {"//", ""},
      {"sub/..", ""},
      {"rel/f.txt", "sub/f.txt"},
      {"abs/f.txt", "sub/f.txt"},
      {"rel/../x.txt", "x.txt"},
      {"self/sub/f.txt", "sub/f.txt"},
      {"dangling", "missing.txt"},
      {"new/deeper/x.txt", "new/deeper/x.txt"},
      {"new/../x.txt", "x.txt"},
      {"x:///../y", "y"},
      {"%2e%2e/x", "%2e%2e/x"},
      {"../x.txt", nullptr, "/x.txt"},
      {"../DocumentsOld/x.txt", nullptr, "/DocumentsOld/x.txt"},
      {"self/../planted.txt", nullptr, "/planted.txt"},
      {"out/secret.txt", nullptr, "/outside/secret.txt"},
      {"rel/../../x", nullptr, "/x"},
      {"danglingOut", nullptr, "/outside/new.txt"},
      {"x:///../../outside/f", nullptr, "/outside/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto located = sandbox().locate(c.path, FinalLink::follow);
    if (c.relative != nullptr) {
      ASSERT_TRUE(located.has_value()) << located.error().localizedDescription();
      EXPECT_EQ(located->relativePath(), c.relative);
      EXPECT_TRUE(located->isConfined());
      continue;
    }
    ASSERT_FALSE(located.has_value());
    // The type matters: several of these targets do not exist, so a plain "no such file" failure
    // would also leave located empty without showing that the escape was noticed.
    const auto* escape = located.error().as<ContainmentError>();
    ASSERT_NE(escape, nullptr) << located.error().localizedDescription();
    EXPECT_EQ(escape->directory(), documents);
    EXPECT_EQ(escape->path(), root + c.escapedTo);
  }
}

TEST_F(SandboxDirectoryTest, AFinalLinkIsKeptWhenAsked) {
  // The entry "out" lies in Documents even though its target does not, so keeping the link
  // succeeds and following it is refused.
  auto kept = sandbox().locate("out", FinalLink::keep);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->relativePath(), "out");
  EXPECT_FALSE(sandbox().locate("out", FinalLink::follow).has_value());
}

TEST_F(SandboxDirectoryTest, InvalidPathsAreRefusedBeforeAnySystemCall) {
  // The explicit lengths keep the bytes from the NUL onwards, which a plain C string would lose. A
  // system call would stop at that NUL and see only "../../outside/f", while the whole text
  // appears to lead back into a Documents directory. The others are too long: a path of 4097
  // bytes, a single name of 256, and 65536 slashes, which are refused although "//" alone means
  // the directory itself.
  const std::string cases[] = {
      std::string("../../outside/f\0/../../c/Documents/y", 36),
      std::string("a\0", 2),
      std::string(4097, 'a'),
      std::string(256, 'b').append("/x"),
      std::string(64 * 1024, '/'),
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path.size());
    auto located = sandbox().locate(path, FinalLink::follow);
    ASSERT_FALSE(located.has_value());
    EXPECT_EQ(located.error().code(),
              static_cast<std::int64_t>(FileErrorCode::writeInvalidFileName));
  }
  // Two names of 255 bytes are the longest single names accepted, and neither has to exist for the
  // path to be located.
  EXPECT_TRUE(sandbox()
                  .locate(std::string(255, 'c') + "/" + std::string(255, 'd'), FinalLink::follow)
                  .has_value());
}

TEST_F(SandboxDirectoryTest, ALinkSwappedInAfterTheCheckFailsTheUse) {
  auto located = sandbox().locate("sub/f.txt", FinalLink::follow);
  ASSERT_TRUE(located.has_value());
  // The location was computed while sub was a real directory; from here on the same name is a link
  // that leads outside.
  fs::rename(container.at("Documents/sub"), container.at("Documents/sub-moved"));
  fs::create_directory_symlink(container.at("outside"), container.at("Documents/sub"));
  // The target has to exist, or the open below would fail merely because there is no such file.
  container.writeFile("outside/f.txt", "outside");
  auto opened = located->open(O_RDONLY, 0, "opened");
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().is<ContainmentError>()) << opened.error().localizedDescription();
  // Creating a new file through the old location must fail as well, and the check after it makes
  // sure that no g.txt appeared behind the link.
  auto created = located->parent().child("g.txt").open(O_WRONLY | O_CREAT, 0666, "saved", true);
  EXPECT_FALSE(created.has_value());
  EXPECT_FALSE(container.exists("outside/g.txt"));
}

TEST_F(SandboxDirectoryTest, TheDirectoryItselfHasNoEntryToRemove) {
  // "sub/.." comes back to Documents itself. It has no name inside the sandbox that could be
  // removed or replaced, so entry() fails, yet the directory can still be opened.
  auto located = sandbox().locate("sub/..", FinalLink::keep);
  ASSERT_TRUE(located.has_value());
  EXPECT_TRUE(located->isSandboxDirectory());
  EXPECT_FALSE(located->entry("removed", true).has_value());
  EXPECT_TRUE(located->open(O_RDONLY | O_DIRECTORY, 0, "opened").has_value());
}

TEST_F(SandboxDirectoryTest, AMissingDirectoryIsSaidSoAndCanBeMade) {
  SandboxDirectory noCloud(container.at("Library/NoCloud"));
  // Locating does not need the directory to exist; its absence is reported by directoryIsMissing()
  // and by the failing open.
  auto located = noCloud.locate("a.txt", FinalLink::follow);
  ASSERT_TRUE(located.has_value());
  EXPECT_TRUE(located->directoryIsMissing());
  auto opened = located->open(O_RDONLY, 0, "opened");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().code(), 4);
  ASSERT_TRUE(noCloud.createIfMissing().has_value());
  // Located afresh after the creation, so this says nothing about what the earlier result would
  // now report.
  EXPECT_FALSE(noCloud.locate("a.txt", FinalLink::follow)->directoryIsMissing());
}

TEST_F(SandboxDirectoryTest, ConfinedURLsKeepTheirSandboxAndStayInside) {
  const FileManager& files = *container.fileManager();
  URL base = URL::fileURL(documents + "/", true).sandboxed();
  // Writes through ".." that would climb out in the kernel's reading never land outside.
  for (const char* path : {"self/../planted.txt", "out/planted.txt", "danglingOut"}) {
    // The three paths lead to planted.txt beside Documents, to outside/planted.txt and, through
    // the dangling link, to outside/new.txt. The existence checks after the loop look at exactly
    // these places.
    SCOPED_TRACE(path);
    EXPECT_FALSE(files.write(Bytes(Data{'x'}), base.appendingPath(path)).has_value());
    EXPECT_FALSE(
        files.createDirectory(base.appendingPath(std::string(path) + "/d"), true).has_value());
  }
  EXPECT_FALSE(fs::exists(container.at("planted.txt")));
  EXPECT_FALSE(fs::exists(container.at("outside/planted.txt")));
  EXPECT_FALSE(fs::exists(container.at("outside/new.txt")));
  // The parent of the directory itself is no way out either.
  EXPECT_FALSE(
      files.removeItem(base.deletingLastPathComponent().appendingPath("outside")).has_value());
  EXPECT_TRUE(fs::exists(container.at("outside/secret.txt")));
  // A link inside pointing inside still works, and the listing of a link stays confined.
  EXPECT_TRUE(files.write(Bytes(Data{'y'}), base.appendingPath("rel/g.txt")).has_value());
  // rel points to sub, so the file written as rel/g.txt must be found under sub.
  EXPECT_EQ(container.readFile("Documents/sub/g.txt"), "y");
  auto children = files.contentsOfDirectory(base.appendingPath("rel/"));
  ASSERT_TRUE(children.has_value());
  for (const URL& child : *children) EXPECT_TRUE(child.sandbox() != nullptr);
}

TEST_F(SandboxDirectoryTest, AWriteReplacesTheFileAndKeepsItsModeAndAttributes) {
  const FileManager& files = *container.fileManager();
  URL base = URL::fileURL(documents + "/", true).sandboxed();
  std::string path = container.at("Documents/sub/f.txt");
  ::chmod(path.c_str(), 0640);
  // Some file systems refuse user attributes; the attribute is then left out of the checks below
  // instead of failing the test.
  bool marked = ::setxattr(path.c_str(), "user.mev.excluded-from-backup", "1", 1, 0) == 0;
  struct stat before {};
  ::stat(path.c_str(), &before);
  // Through a link: the file it points to is the one replaced, and the link stays a link.
  ASSERT_TRUE(files.write(Bytes(Data{'n', 'e', 'w'}), base.appendingPath("rel/f.txt")).has_value());
  EXPECT_EQ(container.readFile("Documents/sub/f.txt"), "new");
  struct stat after {};
  ::stat(path.c_str(), &after);
  // A different inode shows that a new file took the name, so the mode and the attribute had to be
  // carried over to it.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (marked) {
    char value[4] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.mev.excluded-from-backup", value, sizeof value), 1);
  }
  EXPECT_TRUE(fs::is_symlink(container.at("Documents/rel")));
  // No working file with the ".mev-" prefix may remain beside the target after a successful write.
  for (const auto& entry : fs::directory_iterator(container.at("Documents/sub"))) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".mev-")) << entry.path();
  }
}

}  // namespace
}  // namespace mev::platform

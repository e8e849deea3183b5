#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <string>
#include <vector>

#include "TempContainer.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev::platform {
namespace {

namespace fs = std::filesystem;

constexpr off_t MiB = off_t{1} << 20;

/// A piece of data written at an offset of a file that is otherwise holes.
struct Island {
  off_t offset;
  std::string bytes;
};

/// Makes `path` a file of `size` bytes holding only `islands`; false when the file system
/// refuses that size.
bool makeSparseFile(const std::string& path, off_t size, const std::vector<Island>& islands) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool made = ::ftruncate(fd, size) == 0;
  for (const Island& island : islands) {
    made = made && ::pwrite(fd, island.bytes.data(), island.bytes.size(), island.offset) ==
                       static_cast<ssize_t>(island.bytes.size());
  }
  made = ::fsync(fd) == 0 && made;
  ::close(fd);
  return made;
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

std::string readAt(const std::string& path, off_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  ssize_t n = ::pread(fd, bytes.data(), length, offset);
  ::close(fd);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

std::string wholeFile(const std::string& path) {
  return readAt(path, 0, static_cast<std::size_t>(statOf(path).st_size));
}

/// Data at the start, in the middle and near the end, then a trailing hole.
const std::vector<Island> islands = {
    {0, std::string(64 << 10, 'a')},
    {16 * MiB + 123, std::string(100 << 10, 'b')},
    {30 * MiB, std::string(4096, 'c')},
};
constexpr off_t sparseSize = 32 * MiB;

class SparseCopyTest : public ::testing::Test {
 protected:
  URL url(const std::string& relative, bool directory = false) const {
    return URL::fileURL(container.at(relative), directory);
  }
  const FileManager& manager() const { return *container.fileManager(); }

  /// Makes the sparse source, or skips when this file system allocates its holes.
  void makeSource(const std::string& relative) {
    ASSERT_TRUE(makeSparseFile(container.at(relative), sparseSize, islands));
    if (statOf(container.at(relative)).st_blocks * 512 >= sparseSize) {
      GTEST_SKIP() << "this file system does not keep holes";
    }
  }

  /// The copy holds the same bytes and allocates no more than its source.
  void expectSparseCopy(const std::string& source, const std::string& copy) {
    struct stat original = statOf(container.at(source));
    struct stat copied = statOf(container.at(copy));
    EXPECT_EQ(copied.st_size, original.st_size);
    EXPECT_LE(copied.st_blocks, original.st_blocks);
    EXPECT_TRUE(wholeFile(container.at(copy)) == wholeFile(container.at(source)))
        << copy << " differs from " << source;
  }

  testing::TempContainer container;
};

TEST_F(SparseCopyTest, CopyKeepsHolesOfAFileWhetherNewOrReplacing) {
  makeSource("Documents/sparse");
  if (IsSkipped()) return;

  ASSERT_TRUE(manager().copyItem(url("Documents/sparse"), url("Documents/new")).has_value());
  expectSparseCopy("Documents/sparse", "Documents/new");

  // A destination is replaced by the complete copy renamed over it: the old inode is not reused.
  container.writeFile("Documents/old", "previous content");
  ino_t previous = statOf(container.at("Documents/old")).st_ino;
  ASSERT_TRUE(
      manager()
          .copyItem(url("Documents/sparse"), url("Documents/old"), ExistingDestination::replaceFile)
          .has_value());
  expectSparseCopy("Documents/sparse", "Documents/old");
  EXPECT_NE(statOf(container.at("Documents/old")).st_ino, previous);
  EXPECT_EQ(
      std::distance(fs::directory_iterator(container.at("Documents")), fs::directory_iterator()),
      3);
}

TEST_F(SparseCopyTest, CopyOfATreeKeepsTheHolesOfItsFiles) {
  container.makeDirectory("Documents/tree/sub");
  makeSource("Documents/tree/sub/sparse");
  if (IsSkipped()) return;
  container.writeFile("Documents/tree/dense", std::string(100000, 'd'));
  ASSERT_TRUE(manager().copyItem(url("Documents/tree", true), url("tmp/copy", true)).has_value());
  expectSparseCopy("Documents/tree/sub/sparse", "tmp/copy/sub/sparse");
  EXPECT_EQ(container.readFile("tmp/copy/dense"), std::string(100000, 'd'));
}

TEST_F(SparseCopyTest, FileOfHolesOnlyIsCopiedWithoutReadingThem) {
  std::string source = container.at("Documents/huge");
  const std::string tail = "the end";
  // 16 TiB where the file system allows it; ext4 with 4 KiB blocks stops just below.
  bool made = false;
  for (off_t size : {off_t{16} << 40, (off_t{16} << 40) - MiB}) {
    made = makeSparseFile(source, size, {{size - off_t(tail.size()), tail}});
    if (made) break;
  }
  if (!made) GTEST_SKIP() << "this file system refuses a sparse file of 16 TiB";
  struct stat original = statOf(source);

  // Were the holes written out, the copy would fill the disk: it runs in a child that is
  // stopped as soon as the copy allocates more than a little.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool copied = manager().copyItem(url("Documents/huge"), url("Documents/copy")).has_value();
    ::_exit(copied ? 0 : 1);
  }
  int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  ASSERT_GE(ended, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool allocating = false;
  pollfd waiting{ended, POLLIN, 0};
  while (::poll(&waiting, 1, 10) == 0 && std::chrono::steady_clock::now() < deadline) {
    struct stat partial {};
    allocating = ::stat(container.at("Documents/copy").c_str(), &partial) == 0 &&
                 partial.st_blocks * 512 > 64 * MiB;
    if (allocating) break;
  }
  if (waiting.revents == 0) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ended);
  ASSERT_FALSE(allocating) << "the copy writes out the holes";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy failed or took too long";
  struct stat copied = statOf(container.at("Documents/copy"));
  EXPECT_EQ(copied.st_size, original.st_size);
  EXPECT_LE(copied.st_blocks, original.st_blocks);
  EXPECT_EQ(
      readAt(container.at("Documents/copy"), original.st_size - off_t(tail.size()), tail.size()),
      tail);
}

}  // namespace
}  // namespace mev::platform

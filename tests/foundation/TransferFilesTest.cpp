/*
 * Checks the open files that FileManager hands out, either newly created in tmp or opened at a
 * path where something may already stand. Each result pairs a URL with a descriptor, and the tests
 * use the descriptor and then inspect the path, to see that both mean the same file. For existing
 * paths, a different kind of entry is planted for each case, and another file linked to it must
 * keep its contents.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "TempContainer.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev::platform {
namespace {

namespace fs = std::filesystem;

// The files that the file manager hands the transfer layer, opened or created by it.
class TransferFilesTest : public ::testing::Test {
 protected:
  URL url(const std::string& relative) const { return URL::fileURL(container.at(relative)); }
  const FileManager& manager() const { return *container.fileManager(); }

  // Reads from offset 0 without moving the descriptor's position, and gives at most 64 bytes; a
  // failed read yields an empty string.
  std::string contentsOf(int fd) const {
    std::string text(64, '\0');
    ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  }

  testing::TempContainer container;
};

TEST_F(TransferFilesTest, TemporaryFileIsNewInTmpWithTheModeOfWrittenFiles) {
  auto first = manager().createTemporaryFile("MEVDownload_", ".tmp");
  auto second = manager().createTemporaryFile("MEVDownload_", ".tmp");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);

  EXPECT_NE(first->url.path(), second->url.path());
  EXPECT_EQ(first->url.deletingLastPathComponent().path(), container.at("tmp"));
  EXPECT_TRUE(std::regex_match(first->url.lastPathComponent(),
                               std::regex("MEVDownload_[A-Za-z0-9]{6}\\.tmp")));
  ASSERT_EQ(::write(first->descriptor.get(), "ab", 2), 2);
  EXPECT_EQ(fs::file_size(first->url.path()), 2u);
  // The mask can be read only by setting one, so it is cleared and put back at once. With a mask
  // of 022 the file must have mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat status {};
  ASSERT_EQ(::stat(first->url.path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

// Nothing is ever written through what stands there; a symbolic link is not even replaced (the
// opening fails and the link stays as it was).
TEST_F(TransferFilesTest, UnsharedFileIsOpenedInPlaceOnlyWhenItIsARegularFileOfOneName) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> plant;
    std::string keptContents;  // what the opened file holds
    bool opens = true;
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, ""},
      {"regular file", [this](const std::string&) { container.writeFile("tmp/p.data", "kept"); },
       "kept"},
      {"second name of another file",
       [this](const std::string& path) {
         container.writeFile("Documents/other.txt", "other");
         fs::create_hard_link(container.at("Documents/other.txt"), path);
       },
       ""},
      {"symbolic link",
       [this](const std::string& path) {
         container.writeFile("Documents/other.txt", "other");
         fs::create_symlink(container.at("Documents/other.txt"), path);
       },
       "", false},
      {"FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = container.at("tmp/p.data");
    c.plant(path);

    // A second name or a FIFO is replaced by an empty regular file, so the descriptor must not
    // carry over what was planted.
    auto opened = manager().openUnsharedFile(url("tmp/p.data"));

    ASSERT_EQ(opened.has_value(), c.opens);
    if (opened) {
      EXPECT_EQ(contentsOf(opened->descriptor.get()), c.keptContents);
      ASSERT_EQ(::pwrite(opened->descriptor.get(), "new", 3, 0), 3);
      // symlink_status looks at the entry itself, so a link leading to a regular file would not
      // pass.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
      // A count of 1 shows that the path no longer shares its file with Documents/other.txt.
      EXPECT_EQ(fs::hard_link_count(path), 1u);
    } else {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
    }
    if (fs::exists(container.at("Documents/other.txt"))) {
      EXPECT_EQ(container.readFile("Documents/other.txt"), "other");
    }
    // Both paths are cleared for the next case; for a symbolic link this removes the link and not
    // its target.
    fs::remove(path);
    fs::remove(container.at("Documents/other.txt"));
  }
}

}  // namespace
}  // namespace mev::platform

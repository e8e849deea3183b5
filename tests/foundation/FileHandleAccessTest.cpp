// Long-lived handles from FileManager::openFile: every mode stays below its sandbox directory,
// and the positioned operations do what the handle methods rely on.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TempContainer.h"
#include "mev/platform/foundation/ContainmentError.h"
#include "mev/platform/foundation/FileHandle.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev::platform {
namespace {

namespace fs = std::filesystem;

Bytes handleBytesOf(const std::string& text) {
  return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string handleTextOf(const Data& data) {
  return std::string(data.begin(), data.end());
}

// Two links lead out of Documents: "out" to an existing directory, and "dangling" to a file that
// does not exist. The second matters for the writing modes, since following it while creating a
// file would make that file outside.
TEST(FileHandleAccess, EveryModeStaysBelowItsSandboxDirectory) {
  testing::TempContainer container;
  fs::create_directory(container.at("outside"));
  container.writeFile("outside/secret.txt", "secret");
  fs::create_directory_symlink(container.at("outside"), container.at("Documents/out"));
  fs::create_symlink(container.at("outside/new.txt"), container.at("Documents/dangling"));
  // The sandboxed mark is carried over by appendingPath, so the paths built from this URL in the
  // loop are confined as well.
  const URL documents = URL::fileURL(container.at("Documents"), true).sandboxed();
  for (FileAccessMode mode : {FileAccessMode::read, FileAccessMode::write, FileAccessMode::append,
                              FileAccessMode::readWrite}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // In order: an existing file behind a directory link, a missing file behind the same link, and
    // a link as the last component.
    for (const char* path : {"out/secret.txt", "out/new.txt", "dangling"}) {
      SCOPED_TRACE(path);
      auto opened = container.fileManager()->openFile(documents.appendingPath(path), mode);
      ASSERT_FALSE(opened.has_value());
      // The kind of error counts too. A plain "no such file" for "out/new.txt" would mean that the
      // link had been followed.
      EXPECT_TRUE(opened.error().is<ContainmentError>()) << opened.error().localizedDescription();
    }
  }
  EXPECT_EQ(container.readFile("outside/secret.txt"), "secret");
  EXPECT_FALSE(container.exists("outside/new.txt"));
  // A raw path is not confined: it opens as the kernel resolves it.
  auto raw = container.fileManager()->openFile(
      URL::fileURL(container.at("Documents/out/secret.txt")), FileAccessMode::read);
  ASSERT_TRUE(raw.has_value()) << raw.error().localizedDescription();
}

TEST(FileHandleAccess, PositionedReadsAndWritesLeaveThePositionTruncateAndSynchronize) {
  testing::TempContainer container;
  container.writeFile("Documents/f.txt", "0123456789");
  const URL url = URL::fileURL(container.at("Documents"), true).sandboxed().appendingPath("f.txt");
  auto opened = container.fileManager()->openFile(url, FileAccessMode::readWrite);
  ASSERT_TRUE(opened.has_value()) << opened.error().localizedDescription();
  // Refers to the handle owned by opened, which must therefore outlive it.
  FileHandle& file = **opened;
  Data buffer;
  // Without an offset, readAt reads at the handle's position and advances it, here from 0 to 3.
  // The read at offset 8 below leaves it at 3.
  ASSERT_TRUE(file.readAt(buffer, 3, std::nullopt).has_value());
  EXPECT_EQ(handleTextOf(buffer), "012");
  ASSERT_TRUE(file.readAt(buffer, 100 << 20, 8).has_value());  // beyond the end: what is there
  EXPECT_EQ(handleTextOf(buffer), "89");
  EXPECT_LT(buffer.capacity(), std::size_t{1} << 20);  // a huge count allocates what the file holds
  EXPECT_EQ(*file.position(), 3u);
  // The file becomes "AB23456789". The write without an offset then puts "cd" at position 3,
  // giving "AB2cd56789" and position 5, and truncating to 6 bytes leaves "AB2cd5".
  ASSERT_TRUE(file.writeAt(handleBytesOf("AB"), 0).has_value());
  EXPECT_EQ(*file.position(), 3u);
  ASSERT_TRUE(file.writeAt(handleBytesOf("cd"), std::nullopt).has_value());
  EXPECT_EQ(*file.position(), 5u);
  ASSERT_TRUE(file.truncate(6).has_value());
  // Synchronizing has to come before the close, as it needs the open descriptor.
  ASSERT_TRUE(file.synchronize().has_value());
  ASSERT_TRUE(file.close().has_value());
  EXPECT_EQ(container.readFile("Documents/f.txt"), "AB2cd5");
  // A directory is refused in every mode, as reading or writing it could only fail.
  auto directory = container.fileManager()->openFile(
      URL::fileURL(container.at("Documents"), true).sandboxed(), FileAccessMode::read);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().localizedDescription(),
            "The file 'Documents' couldn't be opened: Is a directory");
}

}  // namespace
}  // namespace mev::platform

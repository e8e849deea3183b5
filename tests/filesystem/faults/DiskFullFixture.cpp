/*
 * Sets up a container with a small Documents disk, starts the host lazily and offers the checks
 * the disk-full tests share. SetUp mounts Documents and writes the old file; further mounts must
 * follow before the first host() call. After a failed operation, leftovers looks for temporary
 * files on disk and expectHostReads asks the host for the file.
 */
#include "DiskFullFixture.h"

#include <unistd.h>

#include <filesystem>

#include "DirectoryWatch.h"
#include "mev/platform/foundation/Base64.h"
#include "mev/platform/foundation/URL.h"

namespace mev::testing {

namespace fs = std::filesystem;

void DiskFullFixture::SetUp() {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  mountSmallDisk("Documents");
  // Skipping or failing in the helper does not end SetUp, and the old file must not be written to
  // the ordinary disk.
  if (IsSkipped()) return;
  container.writeFile("Documents/old.bin", oldContent);
}

void DiskFullFixture::mountSmallDisk(const std::string& relative) {
  ASSERT_EQ(host_, nullptr) << "mount before the host starts";
  auto disk = std::make_unique<SmallFileSystem>(container.at(relative), smallDisk);
  if (!disk->mounted()) GTEST_SKIP() << disk->failure();
  // The disks are declared before the host, so they are destroyed after it and unmounted once it
  // is gone.
  disks_.push_back(std::move(disk));
}

StdioHost& DiskFullFixture::host() {
  if (!host_) host_ = std::make_unique<StdioHost>(container);
  return *host_;
}

std::string DiskFullFixture::pattern(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = static_cast<unsigned char>(seed) * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat after few steps. The
    // arithmetic wraps at 32 bits.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string DiskFullFixture::fileURL(const std::string& path) {
  return platform::URL::fileURL(path).absoluteString();
}

std::vector<std::string> DiskFullFixture::leftovers() const {
  // The transport removes its body file when its callback returns, just after the result went
  // out: give it that moment, bounded, before looking.
  DirectoryWatch watch(container.at("tmp"));
  (void)watch.waitUntil([&] { return fs::is_empty(container.at("tmp")); });
  // The outcome of the wait is ignored on purpose: a file that stayed in tmp is found and named by
  // this scan.
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(container.path())) {
    const std::string relative = fs::relative(entry.path(), container.path()).string();
    const std::string name = entry.path().filename().string();
    if ((name.starts_with(".mev-") && name.ends_with(".tmp")) || relative.starts_with("tmp/")) {
      found.push_back(relative);
    }
  }
  return found;
}

void DiskFullFixture::expectRejected(const CallAnswer& answer, const std::string& code,
                                     const std::string& part) {
  ASSERT_TRUE(answer.answered);
  EXPECT_FALSE(answer.success) << answer.describe();
  EXPECT_EQ(answer.code, code) << answer.describe();
  EXPECT_NE(answer.message.find(part), std::string::npos) << answer.describe();
}

void DiskFullFixture::expectHostReads(const std::string& content) {
  CallAnswer read =
      host().callFilesystem("readFile", {{"path", "old.bin"}, {"directory", "DOCUMENTS"}});
  ASSERT_TRUE(read.success) << read.describe() << host().stderrText();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
  // The host returns file bytes as base64, so the expected content is encoded before comparing.
  EXPECT_TRUE(read.data.value("data", "") == platform::base64Encode({bytes, content.size()}))
      << "the host reads other bytes than the file's";
}

}  // namespace mev::testing

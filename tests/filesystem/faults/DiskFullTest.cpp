/*
 * Runs writeFile, appendFile, copy and rename against a full disk and checks that a failed
 * operation leaves the old file whole. The tests send 6 MiB towards a 4 MiB disk, expect the exact
 * error, then compare the file on disk, look for temporary files and read it back through the
 * host. Some go on with an operation that fits, to show that the host and the disk still work
 * after the failure.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <fstream>

#include "DiskFullFixture.h"
#include "mev/platform/foundation/Base64.h"

namespace mev::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using DiskFull = DiskFullFixture;

constexpr const char* exclusionMark = "user.mev.excluded-from-backup";

std::string base64(const std::string& bytes) {
  return platform::base64Encode(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

nlohmann::json inDocuments(const std::string& path) {
  return {{"path", path}, {"directory", "DOCUMENTS"}};
}

/// From Library (the ordinary disk) onto Documents/old.bin (the small one).
nlohmann::json fromLibraryOntoOld() {
  return {{"from", "big.bin"},
          {"directory", "LIBRARY"},
          {"to", "old.bin"},
          {"toDirectory", "DOCUMENTS"}};
}

TEST_F(DiskFull, WriteFileKeepsTheOldFileThenAWriteThatFitsKeepsItsModeAndMark) {
  const std::string path = container.at("Documents/old.bin");
  // A mode chosen by the test, so that it can be recognised after the file has been replaced.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  // tmpfs keeps user attributes from Linux 6.6 on; older kernels skip that part.
  const bool marked = ::setxattr(path.c_str(), exclusionMark, "1", 1, 0) == 0;

  nlohmann::json options = inDocuments("old.bin");
  options["data"] = base64(pattern(tooLarge, 'n'));
  expectRejected(host().callFilesystem("writeFile", options), "ZT-PLUG-FILE-0013",
                 "'writeFile' failed with: The file 'old.bin' couldn't be saved: No space left on "
                 "device");
  EXPECT_TRUE(container.readFile("Documents/old.bin") == oldContent);
  EXPECT_THAT(leftovers(), IsEmpty());
  expectHostReads(oldContent);

  // The same options with 4 bytes of data: this succeeds only if the failed attempt gave its space
  // back.
  options["data"] = base64("fits");
  CallAnswer written = host().callFilesystem("writeFile", options);
  ASSERT_TRUE(written.success) << written.describe();
  EXPECT_EQ(container.readFile("Documents/old.bin"), "fits");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions and the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (marked) {
    char value[4] = {};
    // getxattr returns the length of the value, which is 1 here as it was set; the buffer is
    // larger so that a longer value would show.
    EXPECT_EQ(::getxattr(path.c_str(), exclusionMark, value, sizeof value), 1);
    EXPECT_EQ(value[0], '1');
  }
  EXPECT_THAT(leftovers(), IsEmpty());
}

TEST_F(DiskFull, AppendFileTruncatesBackToTheOldLength) {
  nlohmann::json options = inDocuments("old.bin");
  options["data"] = base64(pattern(tooLarge, 'a'));
  expectRejected(host().callFilesystem("appendFile", options), "ZT-PLUG-FILE-0013",
                 "'appendFile' failed with: The file 'old.bin' couldn't be saved: No space left "
                 "on device");
  // An append can fail after some bytes have gone in. The length must be back at 65536, with no
  // part of the new data behind it.
  EXPECT_EQ(fs::file_size(container.at("Documents/old.bin")), oldContent.size());
  EXPECT_TRUE(container.readFile("Documents/old.bin") == oldContent);
  EXPECT_THAT(leftovers(), IsEmpty());

  options["data"] = base64("tail");
  CallAnswer appended = host().callFilesystem("appendFile", options);
  ASSERT_TRUE(appended.success) << appended.describe();
  // The new bytes must directly follow the old ones: 65536 + 4 = 65540 bytes.
  expectHostReads(oldContent + "tail");
}

TEST_F(DiskFull, CopyOntoAnExistingFileKeepsItWhole) {
  const std::string source = pattern(tooLarge, 'c');
  container.writeFile("Library/big.bin", source);
  expectRejected(host().callFilesystem("copy", fromLibraryOntoOld()), "ZT-PLUG-FILE-0013",
                 "'copy' failed with: The file 'old.bin' couldn't be copied: No space left on "
                 "device");
  EXPECT_TRUE(container.readFile("Documents/old.bin") == oldContent);
  // The source must be untouched as well, since only the target's disk is full.
  EXPECT_TRUE(container.readFile("Library/big.bin") == source);
  EXPECT_THAT(leftovers(), IsEmpty());
  expectHostReads(oldContent);
}

TEST_F(DiskFull, RenameAcrossFileSystemsKeepsBothAndWithinOneNeedsNoSpace) {
  // Library and Documents lie on different file systems: the move is a copy, and it fails.
  const std::string source = pattern(tooLarge, 'r');
  container.writeFile("Library/big.bin", source);
  expectRejected(host().callFilesystem("rename", fromLibraryOntoOld()), "ZT-PLUG-FILE-0013",
                 "'rename' failed with: The file 'old.bin' couldn't be copied: No space left on "
                 "device");
  EXPECT_TRUE(container.readFile("Documents/old.bin") == oldContent);
  // A rename that falls back to copying may delete the source only after the copy is complete, or
  // a failure here would lose it.
  EXPECT_TRUE(container.readFile("Library/big.bin") == source);
  EXPECT_THAT(leftovers(), IsEmpty());
  expectHostReads(oldContent);

  // Within the full disk, rename(2) replaces the file in one step, without a byte to spare.
  container.writeFile("Documents/new.bin", "new");
  {
    // Writes blocks of 64 KiB until one fails. The inner scope closes the file, so that the disk's
    // final state is what the next check sees.
    std::ofstream filler(container.at("Documents/filler"), std::ios::binary);
    const std::string block(64 << 10, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  // Makes sure the disk really is full; otherwise the rename below would prove nothing about
  // needing no space.
  ASSERT_EQ(fs::space(container.at("Documents")).available, 0u);
  // No toDirectory is given, so both names are taken in Documents and the move stays on one file
  // system.
  CallAnswer renamed = host().callFilesystem(
      "rename", {{"from", "new.bin"}, {"to", "old.bin"}, {"directory", "DOCUMENTS"}});
  ASSERT_TRUE(renamed.success) << renamed.describe();
  EXPECT_FALSE(container.exists("Documents/new.bin"));
  expectHostReads("new");
}

}  // namespace
}  // namespace mev::testing

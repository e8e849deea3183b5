#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "SmallFileSystem.h"
#include "StdioHost.h"
#include "TempContainer.h"

namespace mev::testing {

/// A temp container whose Documents directory is a tmpfs of `smallDisk` bytes, with a file
/// `Documents/old.bin` standing on it, and the real host over the container (started on first
/// use, after any further mounts). Library and tmp stay on the ordinary disk, so a move from
/// either into Documents crosses file systems. Skipped unless running as root.
class DiskFullFixture : public ::testing::Test {
 protected:
  static constexpr std::size_t smallDisk = 4 << 20;
  /// More than the small disk holds.
  static constexpr std::size_t tooLarge = 6 << 20;

  void SetUp() override;

  /// Mounts another small tmpfs on a directory of the container; skips the test when it cannot.
  void mountSmallDisk(const std::string& relative);
  StdioHost& host();

  /// `size` pseudo-random bytes, another sequence for each seed.
  static std::string pattern(std::size_t size, char seed);
  static std::string fileURL(const std::string& path);
  /// Every temporary file in the container: ".mev-*.tmp" anywhere, anything in tmp/.
  std::vector<std::string> leftovers() const;
  /// Rejected with this code and a message holding `part`.
  static void expectRejected(const CallAnswer& answer, const std::string& code,
                             const std::string& part);
  /// The host reads Documents/old.bin and gives `content`: it still answers, and sees the file.
  void expectHostReads(const std::string& content);

  TempContainer container;
  const std::string oldContent = pattern(64 << 10, 'o');

 private:
  std::vector<std::unique_ptr<SmallFileSystem>> disks_;
  std::unique_ptr<StdioHost> host_;
};

}  // namespace mev::testing

#pragma once

#include <cstddef>
#include <string>

namespace mev::testing {

/// A tmpfs of a few bytes' worth mounted on an existing empty directory for the lifetime of the
/// object, so that writes below it run out of space early:
///
///   SmallFileSystem disk(container.at("Documents"), 4 << 20);
///   if (!disk.mounted()) GTEST_SKIP() << disk.failure();
///
/// Mounting needs root (CAP_SYS_ADMIN). The destructor unmounts, lazily when the mount is still
/// busy, so that whatever lies below it goes with it. Thread rules: use from one thread.
class SmallFileSystem {
 public:
  SmallFileSystem(std::string directory, std::size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  /// Why mounting failed; empty when it worked.
  const std::string& failure() const { return failure_; }
  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
  std::string failure_;
  bool mounted_ = false;
};

}  // namespace mev::testing

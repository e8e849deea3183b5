#pragma once

#include <cstdint>

namespace mev::platform {

/// The size of the file system that holds a directory, in bytes, as statvfs(3) reports it.
///   total      every block of the file system
///   free       the blocks nobody uses, those kept for the superuser included
///   available  what an unprivileged writer may still use
struct VolumeSpace {
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  std::uint64_t available = 0;
};

}  // namespace mev::platform

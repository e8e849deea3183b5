/*
 * Grows a pipe's kernel buffer and never shrinks it: a capacity already at or above the capped
 * target is returned as it is.
 */
#include "mev/platform/bridge/PipeCapacity.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace mev::platform::bridge {

namespace {

/// The largest capacity an unprivileged process may ask for.
std::uint64_t pipeMaxSize() {
  std::ifstream in("/proc/sys/fs/pipe-max-size");
  std::uint64_t size = 0;
  if (in >> size) return size;
  // Falls back to 1 MiB when the setting cannot be read.
  return std::uint64_t{1} << 20;
}

}  // namespace

std::uint64_t enlargePipe(int descriptor, std::uint64_t bytes) {
  struct stat st {};
  if (::fstat(descriptor, &st) != 0 || !S_ISFIFO(st.st_mode)) return 0;
  const std::uint64_t wanted = std::min(bytes, pipeMaxSize());
  int current = ::fcntl(descriptor, F_GETPIPE_SZ);
  if (current >= 0 && static_cast<std::uint64_t>(current) >= wanted) return current;
  int set = ::fcntl(descriptor, F_SETPIPE_SZ, static_cast<int>(wanted));
  // The kernel may round up, so its answer is returned rather than `wanted`: 100000 becomes 131072
  // with 4 KiB pages.
  if (set >= 0) return static_cast<std::uint64_t>(set);
  return current >= 0 ? static_cast<std::uint64_t>(current) : 0;
}

}  // namespace mev::platform::bridge

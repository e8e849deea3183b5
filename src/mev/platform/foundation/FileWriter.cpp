#include "mev/platform/foundation/FileWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mev::platform {

namespace {

/// Largest single write; the kernel caps one call just below 2 GiB.
constexpr std::size_t largestWrite = std::size_t{1} << 30;

}  // namespace

Result<void> FileWriter::writeAll(int fd, Bytes bytes, const std::string& path) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, std::min(left, largestWrite));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failFromErrno("saved", path, true);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace mev::platform

/*
 * Closes the descriptor held, if any, before taking the new one.
 */
#include "mev/platform/foundation/FileDescriptor.h"

#include <unistd.h>

namespace mev::platform {

void FileDescriptor::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace mev::platform

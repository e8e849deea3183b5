/*
 * Reads a file through one POSIX descriptor, where -1 means not open, so a repeated open or close
 * does nothing.
 */
#include "mev/net/InputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace mev::platform::net {

InputStream::InputStream(std::string path) : path_(std::move(path)) {}

InputStream::~InputStream() {
  close();
}

void InputStream::open() {
  if (fd_ >= 0) return;
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) error_ = Error::fromErrno(errno, "opened", path_);
}

std::int64_t InputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t count = ::read(fd_, buffer, maxLength);
    if (count >= 0) return count;
    // A signal interrupted the call before any byte was read, so it is repeated.
    if (errno == EINTR) continue;
    error_ = Error::fromErrno(errno, "read", path_);
    return -1;
  }
}

void InputStream::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  // Keeps a later close, such as the destructor's, off a descriptor number since reused.
  fd_ = -1;
}

}  // namespace mev::platform::net

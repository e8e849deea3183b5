/*
 * Reads an already opened file through a descriptor that the stream owns until close or
 * destruction.
 */
#include "mev/platform/net/InputStream.h"

#include <unistd.h>

#include <cerrno>

namespace mev::platform::net {

InputStream::InputStream(Result<FileDescriptor> file, std::string path)
    : file_(std::move(file)), path_(std::move(path)) {}

InputStream::~InputStream() {
  // Within a destructor this runs InputStream's own close, even if a derived class overrides it.
  close();
}

void InputStream::open() {
  if (opened_) return;
  opened_ = true;
  if (!file_) error_ = file_.error();
}

std::int64_t InputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
  // Reading before open answers -1 without setting an error.
  if (!opened_ || !file_ || !file_->valid()) return -1;
  for (;;) {
    ssize_t count = ::read(file_->get(), buffer, maxLength);
    if (count >= 0) return count;
    if (errno == EINTR) continue;
    error_ = Error::fromErrno(errno, "read", path_);
    return -1;
  }
}

void InputStream::close() {
  if (file_) file_->reset();
}

}  // namespace mev::platform::net

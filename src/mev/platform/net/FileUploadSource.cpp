/*
 * Streams a whole opened file as an upload body. A rewind has to succeed before the first read: it
 * checks the opening, which read does not, returns the shared file position to the start and takes
 * the current size as the length.
 */
#include "mev/platform/net/FileUploadSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace mev::platform::net {

FileUploadSource::FileUploadSource(Result<FileDescriptor> file, std::string path)
    : file_(std::move(file)), path_(std::move(path)) {}

Result<void> FileUploadSource::rewind() {
  if (!file_) return fail(file_.error());
  struct stat status {};
  if (::fstat(file_->get(), &status) != 0) return failFromErrno("opened", path_);
  // A directory seeks too; its read fails, as it would have.
  ::lseek(file_->get(), 0, SEEK_SET);
  length_ = status.st_size;
  return {};
}

Result<std::size_t> FileUploadSource::read(std::uint8_t* bytes, std::size_t size) {
  for (;;) {
    ssize_t count = ::read(file_->get(), bytes, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    // A signal that interrupts the read only repeats it.
    if (errno != EINTR) return failFromErrno("read", path_);
  }
}

}  // namespace mev::platform::net

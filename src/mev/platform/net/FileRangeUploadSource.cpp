/*
 * Serves one fixed range of an opened file as an upload body. The transfer calls rewind before
 * each sending and then read until it answers 0; both report a failed opening, and the count of
 * bytes sent is the only state that moves.
 */
#include "mev/platform/net/FileRangeUploadSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mev::platform::net {

namespace {

Error sizeChanged(const std::string& path) {
  auto slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return Error::file(FileErrorCode::readUnknown,
                     "The file '" + name + "' changed size while it was sent.", path);
}

}  // namespace

FileRangeUploadSource::FileRangeUploadSource(Result<FileDescriptor> file, std::string path,
                                             std::int64_t offset, std::int64_t length)
    : file_(std::move(file)), path_(std::move(path)), offset_(offset), length_(length) {}

Result<void> FileRangeUploadSource::rewind() {
  if (!file_) return fail(file_.error());
  sent_ = 0;
  return {};
}

Result<std::size_t> FileRangeUploadSource::read(std::uint8_t* bytes, std::size_t size) {
  if (!file_) return fail(file_.error());
  // Never reads past the range: with length 1024, 1000 sent and a 4096-byte buffer, this asks for
  // 24.
  const auto want = std::min<std::size_t>(size, static_cast<std::size_t>(length_ - sent_));
  if (want == 0) return std::size_t{0};
  ssize_t got = 0;
  do {
    got = ::pread(file_->get(), bytes, want, offset_ + sent_);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failFromErrno("read", path_);
  // Bytes are still owed here, so an end of file means it became too short.
  if (got == 0) return fail(sizeChanged(path_));
  sent_ += got;
  return static_cast<std::size_t>(got);
}

}  // namespace mev::platform::net

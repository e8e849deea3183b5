#include "mev/platform/net/PartsUploadSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace mev::platform::net {

namespace {

std::string fileNameOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Error sizeChanged(const std::string& path) {
  return Error::file(FileErrorCode::readUnknown,
                     "The file '" + fileNameOf(path) + "' changed size while it was sent.", path);
}

}  // namespace

Result<void> PartsUploadSource::rewind() {
  offset_ = 0;
  return {};
}

// The next bytes of head, file and tail, straight into libcurl's buffer.
Result<std::size_t> PartsUploadSource::read(std::uint8_t* bytes, std::size_t size) {
  const auto headLength = static_cast<std::int64_t>(body_.head.size());
  const std::int64_t fileEnd = headLength + body_.fileLength;
  std::size_t filled = 0;
  while (filled < size && offset_ < body_.length()) {
    std::size_t room = size - filled;
    if (offset_ < headLength) {
      auto n = std::min<std::size_t>(room, static_cast<std::size_t>(headLength - offset_));
      std::copy_n(body_.head.data() + offset_, n, bytes + filled);
      filled += n;
      offset_ += static_cast<std::int64_t>(n);
    } else if (offset_ < fileEnd) {
      auto got = readFile(bytes + filled, room, fileEnd);
      if (!got) return fail(got.error());
      filled += *got;
      // Returned at once, so that the tail is never in the same block as unchecked file bytes.
      if (offset_ == fileEnd) return filled;
    } else {
      if (offset_ == fileEnd) {
        if (auto checked = checkNothingFollows(); !checked) return fail(checked.error());
      }
      auto tailOffset = static_cast<std::size_t>(offset_ - fileEnd);
      auto n = std::min(room, body_.tail.size() - tailOffset);
      std::copy_n(body_.tail.data() + tailOffset, n, bytes + filled);
      filled += n;
      offset_ += static_cast<std::int64_t>(n);
    }
  }
  return filled;
}

Result<std::size_t> PartsUploadSource::readFile(std::uint8_t* bytes, std::size_t room,
                                                std::int64_t fileEnd) {
  const auto headLength = static_cast<std::int64_t>(body_.head.size());
  auto want = std::min<std::size_t>(room, static_cast<std::size_t>(fileEnd - offset_));
  ssize_t got = 0;
  do {
    got = ::pread(body_.file.get(), bytes, want, offset_ - headLength);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failFromErrno("read", body_.filePath);
  // The file ends before its announced length.
  if (got == 0) return fail(sizeChanged(body_.filePath));
  offset_ += got;
  return static_cast<std::size_t>(got);
}

// A file that holds more than announced fails before the tail would complete the body.
Result<void> PartsUploadSource::checkNothingFollows() const {
  std::uint8_t extra = 0;
  ssize_t more = ::pread(body_.file.get(), &extra, 1, body_.fileLength);
  if (more > 0) return fail(sizeChanged(body_.filePath));
  if (more < 0) return failFromErrno("read", body_.filePath);
  return {};
}

}  // namespace mev::platform::net

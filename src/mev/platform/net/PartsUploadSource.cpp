/*
 * Presents heads, files and tail as one run of bytes, driven by a cursor: a part index and an
 * offset within that part. `read` takes each part through its head, its file and an end check,
 * then copies the tail, while the helpers advance the cursor by what they delivered. File bytes
 * come through `pread` at computed offsets, so the descriptors' own positions play no role and
 * `rewind` only has to zero the cursor.
 */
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
  part_ = 0;
  within_ = 0;
  return {};
}

// The next bytes of the parts' heads and files and of the tail, straight into libcurl's buffer.
Result<std::size_t> PartsUploadSource::read(std::uint8_t* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    if (part_ == body_.parts.size()) {
      // `within_` is 0 on first arrival here and then counts through the tail. Once the tail is
      // used up nothing is copied, and a later call returns 0, the end of the body.
      const std::size_t copied = readText(body_.tail, bytes + filled, size - filled);
      if (copied == 0) break;
      filled += copied;
      continue;
    }
    const UploadBody::Part& part = body_.parts[part_];
    const auto headLength = static_cast<std::int64_t>(part.head.size());
    if (within_ < headLength) {
      filled += readText(part.head, bytes + filled, size - filled);
    } else if (within_ < headLength + part.fileLength) {
      // With a 10-byte head and a 100-byte file, offsets 10 to 109 read the file and 110 goes to
      // the check below.
      auto got = readFile(part, bytes + filled, size - filled);
      if (!got) return fail(got.error());
      filled += *got;
      // Returned at once, so that what follows is never in the same block as unchecked bytes.
      if (within_ == headLength + part.fileLength) return filled;
    } else {
      // A part with an empty file comes here straight from its head, without any file read.
      if (auto checked = checkNothingFollows(part); !checked) return fail(checked.error());
      ++part_;
      within_ = 0;
    }
  }
  return filled;
}

std::size_t PartsUploadSource::readText(const std::string& text, std::uint8_t* bytes,
                                        std::size_t room) {
  const auto offset = static_cast<std::size_t>(within_);
  const std::size_t n = std::min(room, text.size() - offset);
  std::copy_n(text.data() + offset, n, bytes);
  within_ += static_cast<std::int64_t>(n);
  return n;
}

Result<std::size_t> PartsUploadSource::readFile(const UploadBody::Part& part, std::uint8_t* bytes,
                                                std::size_t room) {
  const std::int64_t fileOffset = within_ - static_cast<std::int64_t>(part.head.size());
  // At least 1, because the caller comes here only with room left and file bytes still due; a
  // `pread` of 0 therefore means end of file.
  auto want = std::min<std::size_t>(room, static_cast<std::size_t>(part.fileLength - fileOffset));
  ssize_t got = 0;
  do {
    got = ::pread(part.file.get(), bytes, want, fileOffset);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failFromErrno("read", part.filePath);
  // The file ends before its announced length.
  if (got == 0) return fail(sizeChanged(part.filePath));
  // A short read is fine: the next pass continues from the new offset.
  within_ += got;
  return static_cast<std::size_t>(got);
}

// A file that holds more than announced fails before what follows would complete its part.
Result<void> PartsUploadSource::checkNothingFollows(const UploadBody::Part& part) const {
  std::uint8_t extra = 0;
  ssize_t more = ::pread(part.file.get(), &extra, 1, part.fileLength);
  if (more > 0) return fail(sizeChanged(part.filePath));
  if (more < 0) return failFromErrno("read", part.filePath);
  return {};
}

}  // namespace mev::platform::net

/*
 * Turns an opened file into one of a fixed length that can be written at offsets. `allocate` first
 * cuts what is too long, then reserves the space, and only then builds the object, so a failure in
 * either step yields no object to write through.
 */
#include "mev/platform/net/PreallocatedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mev/platform/net/URLError.h"

namespace mev::platform::net {

namespace {

// Reserves the blocks; a file system without fallocate still gets the length.
bool reserve(int fd, std::int64_t length) {
  // `fallocate` rejects a length of zero, and an empty file needs no blocks.
  if (length == 0) return true;
  int result = 0;
  do {
    result = ::fallocate(fd, 0, 0, static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  // Extends only: a file that already has the length keeps its bytes untouched.
  return status.st_size >= length || ::ftruncate(fd, static_cast<off_t>(length)) == 0;
}

}  // namespace

Result<std::shared_ptr<PreallocatedFile>> PreallocatedFile::allocate(Result<OpenedFile> opened,
                                                                     std::int64_t length) {
  if (!opened || length < 0) return fail(urlError(URLErrorCode::cannotCreateFile));
  const int fd = opened->descriptor.get();
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(urlError(URLErrorCode::cannotCreateFile));
  // `fallocate` never shrinks a file, so the cut is a step of its own. For a length of 200, a file
  // of 300 bytes loses its last 100, while one of 100 keeps them all and grows in `reserve`.
  if (status.st_size > length && ::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    return fail(urlError(URLErrorCode::cannotWriteToFile));
  }
  if (!reserve(fd, length)) return fail(urlError(URLErrorCode::cannotWriteToFile));
  return std::make_shared<PreallocatedFile>(std::move(*opened), length);
}

Result<void> PreallocatedFile::writeAt(const std::uint8_t* bytes, std::size_t count,
                                       std::int64_t offset) const {
  std::size_t written = 0;
  while (written < count) {
    ssize_t n = ::pwrite(file_.descriptor.get(), bytes + written, count - written,
                         static_cast<off_t>(offset) + static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, or the loop could spin without progress.
    if (n <= 0) return fail(urlError(URLErrorCode::cannotWriteToFile));
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace mev::platform::net

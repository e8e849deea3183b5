/*
 * Wraps one open descriptor and its URL as the destination of a download body, and counts what
 * goes through it. Both factories hand over an open file; append then advances a running total,
 * and flush moves a second mark up to that total, the difference being the progress step. Whether
 * a file manager is held decides the ending: with one, remove deletes the file, without one it
 * only closes it. A descriptor of -1 means closed or moved away.
 */
#include "mev/platform/net/TemporaryDownloadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "mev/platform/net/URLError.h"

namespace mev::platform::net {

Result<TemporaryDownloadFile> TemporaryDownloadFile::create(
    std::shared_ptr<const FileManager> fileManager) {
  auto created = fileManager->createTemporaryFile("MEVDownload_", ".tmp");
  if (!created) return fail(urlError(URLErrorCode::cannotCreateFile));
  return TemporaryDownloadFile(std::move(*created), std::move(fileManager));
}

Result<TemporaryDownloadFile> TemporaryDownloadFile::openResumable(
    Result<OpenedFile> opened, bool append,
    const std::function<std::optional<AnyError>(std::int64_t kept)>& accept) {
  if (!opened) return fail(urlError(URLErrorCode::cannotCreateFile));
  const int fd = opened->descriptor.get();
  // Takes ownership before the checks, so every early return below closes the descriptor; the null
  // file manager keeps the file on disk.
  TemporaryDownloadFile file(std::move(*opened), nullptr);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(urlError(URLErrorCode::cannotCreateFile));
  // Asked before the truncation, so a refusal leaves the kept bytes intact.
  if (accept) {
    if (auto refused = accept(static_cast<std::int64_t>(status.st_size))) return fail(*refused);
  }
  if (!append) {
    if (::ftruncate(fd, 0) != 0) return fail(urlError(URLErrorCode::cannotWriteToFile));
    return file;
  }
  if (::lseek(fd, 0, SEEK_END) < 0) return fail(urlError(URLErrorCode::cannotWriteToFile));
  return file;
}

TemporaryDownloadFile::TemporaryDownloadFile(OpenedFile file,
                                             std::shared_ptr<const FileManager> fileManager)
    : fd_(file.descriptor.release()),
      url_(std::move(file.url)),
      fileManager_(std::move(fileManager)),
      lastFlush_(std::chrono::steady_clock::now()) {}

TemporaryDownloadFile::TemporaryDownloadFile(TemporaryDownloadFile&& other) noexcept
    : fd_(other.fd_),
      url_(std::move(other.url_)),
      fileManager_(std::move(other.fileManager_)),
      total_(other.total_),
      stepped_(other.stepped_),
      lastFlush_(other.lastFlush_) {
  // Leaves the source's destructor nothing to close or delete.
  other.fd_ = -1;
  other.fileManager_.reset();
}

TemporaryDownloadFile::~TemporaryDownloadFile() {
  remove();
}

Result<void> TemporaryDownloadFile::append(const std::uint8_t* bytes, std::size_t count) {
  std::size_t written = 0;
  while (written < count) {
    // A write may be partial: if 600 of 1000 bytes go out, the next round writes 400 from offset
    // 600.
    ssize_t n = ::write(fd_, bytes + written, count - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(urlError(URLErrorCode::cannotWriteToFile));
    written += static_cast<std::size_t>(n);
  }
  total_ += static_cast<std::int64_t>(count);
  return {};
}

Result<FileDescriptor> TemporaryDownloadFile::reader() const {
  // The duplicate shares its file offset with fd_, so a plain read through it moves both.
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(urlError(URLErrorCode::cannotWriteToFile));
  return FileDescriptor(fd);
}

bool TemporaryDownloadFile::isFlushDue() const {
  if (total_ == stepped_) return false;
  return total_ - stepped_ >= stepBytes ||
         std::chrono::steady_clock::now() - lastFlush_ >= flushInterval;
}

Result<std::int64_t> TemporaryDownloadFile::flush() {
  lastFlush_ = std::chrono::steady_clock::now();
  std::int64_t step = total_ - stepped_;
  stepped_ = total_;
  return step;
}

Result<void> TemporaryDownloadFile::finishWriting() {
  if (::close(fd_) != 0) {
    // Cleared on failure too, so that remove never closes a number the system may have reused.
    fd_ = -1;
    return fail(urlError(URLErrorCode::cannotWriteToFile));
  }
  fd_ = -1;
  return {};
}

Result<void> TemporaryDownloadFile::truncate() {
  total_ = 0;
  stepped_ = 0;
  // ftruncate leaves the offset where it was; without the seek, the next write could leave a gap
  // of zeros at the start.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    return fail(urlError(URLErrorCode::cannotWriteToFile));
  }
  return {};
}

void TemporaryDownloadFile::remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // A kept file has no file manager to remove it.
  if (auto fileManager = std::exchange(fileManager_, nullptr)) (void)fileManager->removeItem(url_);
}

}  // namespace mev::platform::net

/*
 * Keeps a download's body in a file on disk, written straight through a descriptor that the object
 * owns together with its path. The file comes from `create`, under a fresh random name, or from
 * `openResumable`, at a given path that outlives the object. `append` writes bytes and raises
 * `total_`; `isFlushDue` and `flush` compare that with `stepped_` to give the caller its progress
 * in steps. `finishWriting` closes the descriptor, and `remove`, which the destructor also runs,
 * deletes the file unless `kept_` is set.
 */
#include "mev/net/TemporaryDownloadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "mev/foundation/UUID.h"
#include "mev/net/URLError.h"

namespace mev::platform::net {

namespace {

// "MEVDownload_" and six random letters or digits, as mkstemp(3) would choose them.
std::string randomName() {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, 6> bytes;
  fillWithRandomBytes(bytes);
  std::string name = "MEVDownload_";
  // `sizeof` counts the closing NUL, so the divisor is 62: byte 200 gives index 14, the letter O.
  for (std::uint8_t byte : bytes) name += letters[byte % (sizeof(letters) - 1)];
  return name + ".tmp";
}

}  // namespace

Result<TemporaryDownloadFile> TemporaryDownloadFile::create(const std::string& directory) {
  // Not mkstemp(3): its files are 0600, and a download moved into place must have the mode
  // that written files get, 0666 less the umask.
  constexpr int attempts = 100;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::string path = directory + "/" + randomName();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TemporaryDownloadFile(fd, std::move(path));
    // Only a name already in use earns another draw; any other error ends the loop at once.
    if (errno != EEXIST) break;
  }
  return fail(urlError(URLErrorCode::cannotCreateFile));
}

Result<TemporaryDownloadFile> TemporaryDownloadFile::openResumable(
    const std::string& path, bool append,
    const std::function<std::optional<AnyError>(std::int64_t kept)>& accept) {
  // Non-blocking, so that a FIFO planted here cannot hold the opening.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  struct stat status {};
  if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1)) {
    // Writing through a second name would change some other file: only the name goes.
    ::close(fd);
    ::unlink(path.c_str());
    // `O_EXCL` makes this fail if the name has been taken again since the unlink. The cleared
    // `status` makes `accept` see 0 kept bytes.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    status = {};
  }
  if (fd < 0) return fail(urlError(URLErrorCode::cannotCreateFile));
  // From here `file` owns the descriptor, so every failed return below closes it and leaves the
  // path in place.
  TemporaryDownloadFile file(fd, path, true);
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    return fail(urlError(URLErrorCode::cannotCreateFile));
  }
  // Asked before the file is cut or extended, so a refusal leaves the earlier bytes as they were.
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

TemporaryDownloadFile::TemporaryDownloadFile(int fd, std::string path, bool kept)
    : fd_(fd), path_(std::move(path)), lastFlush_(std::chrono::steady_clock::now()), kept_(kept) {}

TemporaryDownloadFile::TemporaryDownloadFile(TemporaryDownloadFile&& other) noexcept
    : fd_(other.fd_),
      path_(std::move(other.path_)),
      total_(other.total_),
      stepped_(other.stepped_),
      lastFlush_(other.lastFlush_),
      kept_(other.kept_) {
  // With no descriptor and no path, the source's destructor neither closes nor unlinks what this
  // object now owns.
  other.fd_ = -1;
  other.path_.clear();
}

TemporaryDownloadFile::~TemporaryDownloadFile() {
  remove();
}

Result<void> TemporaryDownloadFile::append(const std::uint8_t* bytes, std::size_t count) {
  std::size_t written = 0;
  while (written < count) {
    ssize_t n = ::write(fd_, bytes + written, count - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(urlError(URLErrorCode::cannotWriteToFile));
    written += static_cast<std::size_t>(n);
  }
  // Counted only once the whole block is out: after a failed write, part of it may be in the file
  // with `total_` unchanged.
  total_ += static_cast<std::int64_t>(count);
  return {};
}

Result<FileDescriptor> TemporaryDownloadFile::reader() const {
  // The duplicate shares its file offset with `fd_` and stays open after `fd_` is closed.
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(urlError(URLErrorCode::cannotWriteToFile));
  return FileDescriptor(fd);
}

bool TemporaryDownloadFile::isFlushDue() const {
  if (total_ == stepped_) return false;
  return total_ - stepped_ >= stepBytes ||
         std::chrono::steady_clock::now() - lastFlush_ >= flushInterval;
}

// Writes nothing, since `append` already has: with 300 bytes in total and 100 reported, it returns
// 200, and a second call returns 0.
Result<std::int64_t> TemporaryDownloadFile::flush() {
  lastFlush_ = std::chrono::steady_clock::now();
  std::int64_t step = total_ - stepped_;
  stepped_ = total_;
  return step;
}

Result<void> TemporaryDownloadFile::finishWriting() {
  if (::close(fd_) != 0) {
    fd_ = -1;
    return fail(urlError(URLErrorCode::cannotWriteToFile));
  }
  fd_ = -1;
  return {};
}

Result<void> TemporaryDownloadFile::truncate() {
  total_ = 0;
  stepped_ = 0;
  // `ftruncate` leaves the offset where it was; without the seek, the next write would leave a gap
  // of zeros before it.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    return fail(urlError(URLErrorCode::cannotWriteToFile));
  }
  return {};
}

void TemporaryDownloadFile::remove() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (kept_) {
    path_.clear();
    return;
  }
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace mev::platform::net

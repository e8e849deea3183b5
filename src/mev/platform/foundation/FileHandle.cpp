/*
 * Opens files and reads, writes and positions them through one owned descriptor, keeping the path
 * for error descriptions. The opening functions resolve the URL to a location, following a final
 * link, and hand the opened descriptor to a new handle. All reads end in `fill`, and writes loop
 * in `write` or `writeAt`, so short transfers and EINTR are dealt with there. Calls without a
 * position share the descriptor's file offset; calls with one leave it alone.
 */
#include "mev/platform/foundation/FileHandle.h"

#include "mev/platform/foundation/FileLocation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace mev::platform {

namespace {

/// Largest single read or write; the kernel caps one call just below 2 GiB.
constexpr std::uint64_t largestTransfer = std::uint64_t{1} << 30;
/// Counts up to this size are allocated at once; larger ones are bounded by the file's size, so
/// that a huge count on a small file does not allocate the count.
constexpr std::uint64_t allocateAtOnce = std::uint64_t{1} << 24;

}  // namespace

FileHandle::~FileHandle() {
  // A failure to close is lost here; a caller that needs to see it calls `close` first.
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<FileHandle>> FileHandle::opening(const URL& url, int flags, bool writing) {
  auto location = FileLocation::of(url, FinalLink::follow);
  if (!location) return fail(location.error());
  auto fd = location->open(flags, 0, "opened", writing);
  if (!fd) return fail(fd.error());
  return std::unique_ptr<FileHandle>(new FileHandle(fd->release(), location->path()));
}

Result<std::unique_ptr<FileHandle>> FileHandle::forReadingFrom(const URL& url) {
  return opening(url, O_RDONLY, false);
}

// There is no O_CREAT or O_TRUNC, so a missing file fails and an existing one keeps its content,
// unlike `forAccess` with `write`.
Result<std::unique_ptr<FileHandle>> FileHandle::forWritingTo(const URL& url) {
  return opening(url, O_WRONLY, true);
}

namespace {

int openFlags(FileAccessMode mode) {
  switch (mode) {
    case FileAccessMode::read:
      return O_RDONLY;
    case FileAccessMode::write:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case FileAccessMode::append:
      return O_WRONLY | O_CREAT | O_APPEND;
    case FileAccessMode::readWrite:
      return O_RDWR;
  }
  return O_RDONLY;
}

bool fitsOffset(std::uint64_t value) {
  return value <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
}

}  // namespace

Result<std::unique_ptr<FileHandle>> FileHandle::forAccess(const URL& url, FileAccessMode mode) {
  auto location = FileLocation::of(url, FinalLink::follow);
  if (!location) return fail(location.error());
  const bool writing = isWriting(mode);
  const char* operation = writing ? "saved" : "opened";
  // Without O_NONBLOCK a FIFO would hold the opening thread until a peer comes.
  auto fd = location->open(openFlags(mode) | O_NONBLOCK, 0666, operation, writing);
  if (!fd) return fail(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return failFromErrno(operation, location->path(), writing);
  // A directory opens for reading; as a handle it could only ever fail, so it fails here.
  if (S_ISDIR(st.st_mode)) return fail(Error::fromErrno(EISDIR, operation, location->path()));
  // O_NONBLOCK was needed for the open alone. It is cleared so that later reads and writes block;
  // otherwise EAGAIN would reach the loops below, which treat it as a failure.
  int flags = ::fcntl(fd->get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return failFromErrno(operation, location->path(), writing);
  }
  return std::unique_ptr<FileHandle>(new FileHandle(fd->release(), location->path()));
}

Result<void> FileHandle::seek(std::uint64_t offset) {
  // off_t is signed, so a larger value would turn negative in the cast. errno is set by hand
  // because `failFromErrno` takes its code and text from it.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EINVAL;
    return failFromErrno("opened", path_);
  }
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return failFromErrno("opened", path_);
  return {};
}

Result<std::optional<Data>> FileHandle::read(std::uint64_t count) {
  Data data;
  Result<bool> more = readInto(data, count);
  if (!more) return fail(more.error());
  if (!*more) return std::optional<Data>();
  return std::optional<Data>(std::move(data));
}

Result<bool> FileHandle::readInto(Data& buffer, std::uint64_t count) {
  Result<void> read = fill(buffer, count, std::nullopt);
  if (!read) return fail(read.error());
  // False means that nothing was read, because the end was reached or `count` was zero; `read`
  // turns it into an empty optional.
  return !buffer.empty();
}

Result<Data> FileHandle::readToEnd() {
  Data data;
  // The largest count makes `fill` run until the end of the file. Being there already gives empty
  // data, not a failure.
  Result<bool> more = readInto(data, std::numeric_limits<std::uint64_t>::max());
  if (!more) return fail(more.error());
  return data;
}

Result<std::uint64_t> FileHandle::seekToEnd() {
  off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return failFromErrno("opened", path_);
  return static_cast<std::uint64_t>(end);
}

Result<void> FileHandle::write(Bytes bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // One call may take fewer bytes than asked, so the loop goes on from where it stopped. When a
    // later call fails, the earlier bytes have already been written.
    ssize_t n = ::write(fd_, p, std::min<std::size_t>(left, largestTransfer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failFromErrno("saved", path_, true);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> FileHandle::readAt(Data& buffer, std::uint64_t count,
                                std::optional<std::uint64_t> position) {
  if (position && !fitsOffset(*position)) {
    errno = EINVAL;
    return failFromErrno("opened", path_);
  }
  return fill(buffer, count, position);
}

Result<void> FileHandle::fill(Data& buffer, std::uint64_t count,
                              std::optional<std::uint64_t> position) {
  // A count far beyond what a regular file holds allocates only what it holds (and one byte, to
  // see its end), anything else a bounded first block; the buffer grows should the file grow.
  std::uint64_t size = count;
  if (count > allocateAtOnce) {
    struct stat st {};
    // On a pipe lseek gives -1, which leads to the bounded first block.
    off_t from = position ? static_cast<off_t>(*position) : ::lseek(fd_, 0, SEEK_CUR);
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && from >= 0) {
      std::uint64_t left = st.st_size > from ? std::uint64_t(st.st_size - from) : 0;
      // A 10-byte file read from offset 4 has 6 left, so 7 are allocated: one read can fill 6 and
      // the next still has room to return 0, without the buffer growing. At or past the end the
      // size is 1, so the doubling below never starts from zero.
      size = std::min(count, left + 1);
    } else {
      size = allocateAtOnce;
    }
  }
  buffer.resize(size);
  std::uint64_t filled = 0;
  while (filled < count) {
    if (filled == buffer.size()) buffer.resize(std::min(count, buffer.size() * 2));
    std::size_t want = std::min<std::uint64_t>(buffer.size() - filled, largestTransfer);
    ssize_t n = position ? ::pread(fd_, buffer.data() + filled, want,
                                   static_cast<off_t>(*position + filled))
                         : ::read(fd_, buffer.data() + filled, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes read before the failure are dropped, though a read without a position has already
      // moved the file offset past them.
      buffer.clear();
      return failFromErrno("opened", path_);
    }
    if (n == 0) break;
    filled += static_cast<std::uint64_t>(n);
  }
  // The unused tail is cut off, so the buffer's size is the number of bytes read; fewer than
  // `count` means the end came first.
  buffer.resize(filled);
  return {};
}

Result<void> FileHandle::writeAt(Bytes bytes, std::optional<std::uint64_t> position) {
  if (!position) return write(bytes);
  // Subtracting avoids the wrap that adding position and size could cause. The position is tested
  // first, so the difference cannot go below zero.
  if (!fitsOffset(*position) ||
      bytes.size() > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - *position) {
    errno = EFBIG;
    return failFromErrno("saved", path_, true);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done,
                         std::min<std::size_t>(bytes.size() - done, largestTransfer),
                         static_cast<off_t>(*position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failFromErrno("saved", path_, true);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::uint64_t> FileHandle::position() const {
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return failFromErrno("opened", path_);
  return static_cast<std::uint64_t>(at);
}

Result<std::uint64_t> FileHandle::linkCount() const {
  struct stat status {};
  // The count comes from the open file, not its path, so it can be 0 once the last name has been
  // removed.
  if (::fstat(fd_, &status) != 0) return failFromErrno("opened", path_);
  return static_cast<std::uint64_t>(status.st_nlink);
}

Result<void> FileHandle::truncate(std::uint64_t size) {
  if (!fitsOffset(size)) {
    errno = EFBIG;
    return failFromErrno("saved", path_, true);
  }
  // The file offset stays where it was, even beyond a shortened end; a larger size extends the
  // file with zero bytes.
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return failFromErrno("saved", path_, true);
  }
  return {};
}

Result<void> FileHandle::synchronize() {
  if (::fsync(fd_) != 0) return failFromErrno("saved", path_, true);
  return {};
}

Result<void> FileHandle::close() {
  if (fd_ < 0) return {};
  // The member is cleared before the call, so neither a second `close` nor the destructor closes
  // this number again, which another open may have been given by then.
  int fd = std::exchange(fd_, -1);
  // Linux releases the descriptor even when close reports EINTR; never retry it.
  if (::close(fd) != 0 && errno != EINTR) return failFromErrno("saved", path_, true);
  return {};
}

}  // namespace mev::platform

#include "mev/platform/foundation/TreeCopy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <vector>

#include "mev/platform/foundation/DirectoryStream.h"
#include "mev/platform/foundation/FileDescriptor.h"
#include "mev/platform/foundation/FileWriter.h"

namespace mev::platform {

namespace {

/// Largest single read or write; the kernel caps one call just below 2 GiB.
constexpr std::size_t largestCopyPiece = std::size_t{1} << 30;

std::string pathOfChild(const std::string& directory, const char* name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

/// How the bytes of one copy move: the kernel's copy (reflink or in-kernel copy), else sendfile,
/// else plain reads and writes, whichever the file systems support. Once a way fails as
/// unsupported, the rest of the copy uses the next.
enum class CopyWay { kernel, sendfile, readWrite };

/// Copies `length` bytes from the current offset of `in` to that of `out`; stops early when the
/// source ends first (it shrank meanwhile).
Result<void> copyRun(int in, int out, std::uint64_t length, CopyWay& way, const std::string& from,
                     const std::string& to) {
  auto failed = [&] {
    return failFromErrno("copied", errno == ENOSPC || errno == EDQUOT ? to : from, true);
  };
  std::vector<std::uint8_t> buffer;
  while (length > 0) {
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, largestCopyPiece));
    ssize_t n = -1;
    if (way == CopyWay::kernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, piece, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                    errno == EPERM)) {
        way = CopyWay::sendfile;
        continue;
      }
    } else if (way == CopyWay::sendfile) {
      n = ::sendfile(out, in, nullptr, piece);
      if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
        way = CopyWay::readWrite;
        continue;
      }
    } else {
      buffer.resize(std::min<std::size_t>(piece, 1 << 20));
      n = ::read(in, buffer.data(), buffer.size());
      if (n > 0) {
        if (auto written =
                FileWriter::writeAll(out, Bytes(buffer.data(), static_cast<std::size_t>(n)), to);
            !written) {
          return written;
        }
      }
    }
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed();
    }
    length -= static_cast<std::uint64_t>(n);
  }
  return {};
}

/// Copies a file that reports its size run of data by run of data: the holes between them are
/// skipped on both sides (SEEK_DATA, SEEK_HOLE), so a sparse file's copy is as sparse and a file
/// of holes is copied without reading them. The copy gets the source's length at the end, which
/// makes a trailing hole.
Result<void> copyDataRuns(int in, int out, const std::string& from, const std::string& to) {
  CopyWay way = CopyWay::kernel;
  off_t position = 0;
  while (true) {
    off_t data = ::lseek(in, position, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // no data after `position`
      // A file system that cannot tell holes from data: the file is copied whole.
      if (position == 0 && (errno == EINVAL || errno == EOPNOTSUPP)) {
        return copyRun(in, out, std::numeric_limits<std::uint64_t>::max(), way, from, to);
      }
      return failFromErrno("copied", from, true);
    }
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    if (hole < 0) return failFromErrno("copied", from, true);
    if (::lseek(in, data, SEEK_SET) < 0 || ::lseek(out, data, SEEK_SET) < 0) {
      return failFromErrno("copied", from, true);
    }
    if (auto copied = copyRun(in, out, static_cast<std::uint64_t>(hole - data), way, from, to);
        !copied) {
      return copied;
    }
    position = hole;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0) return failFromErrno("copied", from, true);
  if (::ftruncate(out, st.st_size) != 0) return failFromErrno("copied", to, true);
  return {};
}

/// Copies the bytes of `in` to `out`. A file that reports no size (a pseudo file of the kernel)
/// may still hold bytes, which only reads give; it is read to its end.
Result<void> copyBytes(int in, int out, const std::string& from, const std::string& to,
                       bool reportsSize) {
  if (reportsSize) return copyDataRuns(in, out, from, to);
  CopyWay way = CopyWay::readWrite;
  return copyRun(in, out, std::numeric_limits<std::uint64_t>::max(), way, from, to);
}

}  // namespace

TreeCopy::Side TreeCopy::Side::child(const char* childName, int childDirectory) const {
  return {childDirectory, childName, pathOfChild(path, childName)};
}

Result<void> TreeCopy::copy(const Side& from, const Side& to) {
  struct stat st {};
  if (::fstatat(from.directory, from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failFromErrno("copied", from.path, true);
  }
  if (S_ISLNK(st.st_mode)) return copySymbolicLink(from, to);
  if (S_ISDIR(st.st_mode)) return copyDirectory(from, to, st);
  if (S_ISREG(st.st_mode)) return copyRegularFile(from, to, st);
  errno = ENOTSUP;
  return failFromErrno("copied", from.path, true);
}

Result<void> TreeCopy::copyRegularFile(const Side& from, const Side& to, const struct stat& st) {
  FileDescriptor in(::openat(from.directory, from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return failFromErrno("copied", from.path, true);
  FileDescriptor out(::openat(to.directory, to.name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return failFromErrno("copied", to.path, true);
  if (auto copied = copyBytes(in.get(), out.get(), from.path, to.path, st.st_size > 0); !copied) {
    return copied;
  }
  // Keep the source's permissions and dates, as a copy of an item does.
  ::fchmod(out.get(), st.st_mode & 07777);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.get(), times);
  if (::close(out.release()) != 0) return failFromErrno("copied", to.path, true);
  return {};
}

Result<void> TreeCopy::copySymbolicLink(const Side& from, const Side& to) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlinkat(from.directory, from.name.c_str(), target.data(), target.size());
  if (n < 0) return failFromErrno("copied", from.path, true);
  target.resize(static_cast<std::size_t>(n));
  if (::symlinkat(target.c_str(), to.directory, to.name.c_str()) != 0) {
    return failFromErrno("copied", to.path, true);
  }
  return {};
}

/// Copies a directory level by level on descriptors: both sides are opened with O_NOFOLLOW, so a
/// link swapped in for either fails the copy instead of being followed.
Result<void> TreeCopy::copyDirectory(const Side& from, const Side& to, const struct stat& st) {
  if (::mkdirat(to.directory, to.name.c_str(), 0700) != 0) {
    return failFromErrno("copied", to.path, true);
  }
  FileDescriptor source(
      ::openat(from.directory, from.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!source.valid()) return failFromErrno("copied", from.path, true);
  FileDescriptor destination(
      ::openat(to.directory, to.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!destination.valid()) return failFromErrno("copied", to.path, true);
  FileDescriptor listing(::dup(source.get()));
  if (!listing.valid()) return failFromErrno("copied", from.path, true);
  auto stream = DirectoryStream::over(std::move(listing), "copied", from.path, true);
  if (!stream) return fail(stream.error());
  auto copiedAll = stream->forEachEntry("copied", from.path, true, [&](const char* name, bool) {
    return copy(from.child(name, source.get()), to.child(name, destination.get()));
  });
  if (!copiedAll) return copiedAll;
  // Permissions last, so that a read-only source directory can still be filled in.
  ::fchmod(destination.get(), st.st_mode & 07777);
  return {};
}

}  // namespace mev::platform

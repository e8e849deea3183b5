#include "PosixFileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "FileDescriptor.h"
#include "FileLocation.h"
#include "SandboxDirectory.h"
#include "UUID.h"

namespace mev::platform {

namespace {

constexpr const char* backupExclusionAttribute = "user.mev.excluded-from-backup";
/// Largest single read or write; the kernel caps one call just below 2 GiB.
constexpr std::size_t largestTransfer = std::size_t{1} << 30;

// Fresh memory that a read fills at once is faulted in 2 MiB at a time instead of 4 KiB: for a
// file of 64 MiB, 32 faults instead of 16,384, each of which costs more than its copy.
void preferHugePages(void* start, std::size_t size) {
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  auto begin = (reinterpret_cast<std::uintptr_t>(start) + huge - 1) & ~(huge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(huge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

/// Closes a directory stream when it goes out of scope.
struct ScopedDir {
  DIR* dir;
  explicit ScopedDir(DIR* d) : dir(d) {}
  ScopedDir(const ScopedDir&) = delete;
  ScopedDir& operator=(const ScopedDir&) = delete;
  ~ScopedDir() {
    if (dir != nullptr) closedir(dir);
  }
};

/// A directory stream over `fd` (which it takes over); null with errno set on failure.
DIR* streamOver(FileDescriptor fd) {
  DIR* dir = ::fdopendir(fd.get());
  if (dir != nullptr) fd.release();
  return dir;
}

/// Whether the entry is a directory, asking the file system (without following links) only when
/// the listing does not say.
bool isDirectoryEntry(int directoryFd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return ::fstatat(directoryFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

/// Calls `visit(directoryFd, entry)` for every entry but "." and "..", stopping at its first
/// failure; a failing readdir(3) is reported as `operation` on `path`.
template <class Visit>
Result<void> forEachDirent(DIR* dir, std::string_view operation, const std::string& path,
                           bool writing, Visit visit) {
  int fd = ::dirfd(dir);
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return failFromErrno(operation, path, writing);
      return {};
    }
    if (isDotOrDotDot(entry->d_name)) continue;
    if (auto visited = visit(fd, *entry); !visited) return visited;
  }
}

/// Calls `visit(name, isDirectory)` for every entry but "." and "..", as `forEachDirent` does.
template <class Visit>
Result<void> forEachEntry(DIR* dir, std::string_view operation, const std::string& path,
                          bool writing, Visit visit) {
  return forEachDirent(dir, operation, path, writing, [&](int fd, const dirent& entry) {
    return visit(entry.d_name, isDirectoryEntry(fd, entry));
  });
}

/// Opens the directory a URL names (a link to it followed) through its location and calls
/// `use(dir, path)` with its stream and the path that names it in errors.
template <class Use>
Result<void> withDirectoryStream(const URL& url, Use use) {
  auto location = FileLocation::of(url, FinalLink::follow);
  if (!location) return fail(location.error());
  auto fd = location->open(O_RDONLY | O_DIRECTORY, 0, "opened");
  if (!fd) return fail(fd.error());
  const std::string path = location->path();
  ScopedDir dir(streamOver(std::move(*fd)));
  if (dir.dir == nullptr) return failFromErrno("opened", path);
  return use(dir.dir, path);
}

/// Opens the directory a URL names as `withDirectoryStream` does and calls
/// `visit(directoryFd, entry)` for every entry of it, as `forEachDirent` does.
template <class Visit>
Result<void> forEachChild(const URL& url, Visit visit) {
  return withDirectoryStream(url, [&](DIR* dir, const std::string& path) {
    return forEachDirent(dir, "opened", path, false, visit);
  });
}

/// The entries of a directory stream but "." and "..", in its order: the names one after
/// another in one text, each ended by a NUL, and for each where it starts and the type the
/// listing gives for it.
struct ListedNames {
  struct Entry {
    std::size_t offset;
    unsigned char type;  // d_type
  };
  std::string names;
  std::vector<Entry> entries;

  const char* name(std::size_t index) const { return names.data() + entries[index].offset; }
};

Result<ListedNames> listedNames(DIR* dir, const std::string& path) {
  ListedNames listed;
  auto read = forEachDirent(dir, "opened", path, false, [&](int, const dirent& entry) {
    listed.entries.push_back({listed.names.size(), entry.d_type});
    listed.names.append(entry.d_name);
    listed.names.push_back('\0');
    return Result<void>{};
  });
  if (!read) return fail(read.error());
  return listed;
}

/// Directories of at least this many entries are looked up on two threads, half each: the
/// lookups are one system call per entry, and a second core takes half of them.
constexpr std::size_t twoThreadsFrom = 2048;

/// The `count` children that `make(from, to, into)` appends, in order; from `twoThreadsFrom`
/// on, the second half is made on a thread of its own while this one makes the first.
template <class Make>
std::vector<DirectoryEntry> inTwoHalves(std::size_t count, const Make& make) {
  std::vector<DirectoryEntry> children;
  children.reserve(count);
  const std::size_t half = count / 2;
  std::vector<DirectoryEntry> secondHalf;
  std::thread secondThread;
  if (count >= twoThreadsFrom) {
    try {
      secondThread = std::thread([&] {
        secondHalf.reserve(count - half);
        make(half, count, secondHalf);
      });
    } catch (const std::system_error&) {
      // No thread to spare: this one makes them all.
    }
  }
  if (!secondThread.joinable()) {
    make(0, count, children);
    return children;
  }
  make(0, half, children);
  secondThread.join();
  std::move(secondHalf.begin(), secondHalf.end(), std::back_inserter(children));
  return children;
}

Result<void> writeAll(int fd, Bytes bytes, const std::string& path) {
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, std::min(left, largestTransfer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failFromErrno("saved", path, true);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

/// Removes the directory `name` below `parentFd` with everything in it. Symbolic links are
/// removed, never followed: each level is opened relative to its parent with O_NOFOLLOW.
Result<void> removeTree(int parentFd, const std::string& name, const std::string& path) {
  FileDescriptor fd(
      ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return failFromErrno("removed", path, true);
  int level = fd.get();
  FileDescriptor listing(::dup(level));
  if (!listing.valid()) return failFromErrno("removed", path, true);
  {
    ScopedDir dir(streamOver(std::move(listing)));
    if (dir.dir == nullptr) return failFromErrno("removed", path, true);
    auto removedAll = forEachEntry(dir.dir, "removed", path, true,
                                   [&](const char* child, bool isDirectory) -> Result<void> {
                                     std::string childPath = joined(path, child);
                                     if (isDirectory) return removeTree(level, child, childPath);
                                     if (::unlinkat(level, child, 0) != 0)
                                       return failFromErrno("removed", childPath, true);
                                     return {};
                                   });
    if (!removedAll) return removedAll;
  }
  if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) {
    return failFromErrno("removed", path, true);
  }
  return {};
}

/// Removes the entry `name` below `parentFd`, whatever it is, never following a link.
Result<void> removeEntry(int parentFd, const std::string& name, const std::string& path) {
  struct stat st {};
  if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failFromErrno("removed", path, true);
  }
  if (S_ISDIR(st.st_mode)) return removeTree(parentFd, name, path);
  if (::unlinkat(parentFd, name.c_str(), 0) != 0) return failFromErrno("removed", path, true);
  return {};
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
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, largestTransfer));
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
        if (auto written = writeAll(out, Bytes(buffer.data(), static_cast<std::size_t>(n)), to);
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

/// One side of a copy: an entry of an open directory, and its path for messages.
struct Side {
  int directory;
  std::string name;
  std::string path;
  Side child(const char* childName, int childDirectory) const {
    return {childDirectory, childName, joined(path, childName)};
  }
};

Result<void> copyTree(const Side& from, const Side& to);

Result<void> copyRegularFile(const Side& from, const Side& to, const struct stat& st) {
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

Result<void> copySymbolicLink(const Side& from, const Side& to) {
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
Result<void> copyDirectory(const Side& from, const Side& to, const struct stat& st) {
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
  ScopedDir dir(streamOver(std::move(listing)));
  if (dir.dir == nullptr) return failFromErrno("copied", from.path, true);
  auto copiedAll = forEachEntry(dir.dir, "copied", from.path, true, [&](const char* name, bool) {
    return copyTree(from.child(name, source.get()), to.child(name, destination.get()));
  });
  if (!copiedAll) return copiedAll;
  // Permissions last, so that a read-only source directory can still be filled in.
  ::fchmod(destination.get(), st.st_mode & 07777);
  return {};
}

Result<void> copyTree(const Side& from, const Side& to) {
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

/// A name for a temporary item beside `entry`, in the same directory: for a raw entry (whose
/// name is its whole path) a path in the same directory.
std::string temporarySibling(const FileLocation::Entry& entry) {
  std::uint8_t random[8];
  fillWithRandomBytes(random);
  static constexpr char hex[] = "0123456789abcdef";
  std::string name = ".mev-";
  for (std::uint8_t byte : random) {
    name += hex[byte >> 4];
    name += hex[byte & 15];
  }
  name += ".tmp";
  if (entry.directory != AT_FDCWD) return name;
  std::size_t slash = entry.name.rfind('/');
  if (slash == std::string::npos) return name;
  return entry.name.substr(0, slash + 1) + name;
}

/// Gives `to` the extended attributes of `from` (the backup-exclusion mark among them).
void copyExtendedAttributes(int from, int to) {
  std::vector<char> names(4096);
  ssize_t length = ::flistxattr(from, names.data(), names.size());
  if (length <= 0) return;
  std::vector<char> value(1 << 16);
  for (ssize_t i = 0; i < length; i += static_cast<ssize_t>(std::strlen(&names[i])) + 1) {
    ssize_t size = ::fgetxattr(from, &names[i], value.data(), value.size());
    if (size >= 0) ::fsetxattr(to, &names[i], value.data(), static_cast<std::size_t>(size), 0);
  }
}

/// Puts `temporary` (an item beside `entry`) in its place. A file there is replaced atomically by
/// rename(2); a directory put over a file exchanges the two, then the file goes.
Result<void> renameOver(const FileLocation::Entry& entry, const std::string& temporary,
                        bool isDirectory, bool destinationIsFile, const std::string& path,
                        std::string_view operation) {
  if (isDirectory && destinationIsFile) {
    if (::renameat2(entry.directory, temporary.c_str(), entry.directory, entry.name.c_str(),
                    RENAME_EXCHANGE) != 0) {
      return failFromErrno(operation, path, true);
    }
    (void)::unlinkat(entry.directory, temporary.c_str(), 0);
    return {};
  }
  if (::renameat(entry.directory, temporary.c_str(), entry.directory, entry.name.c_str()) != 0) {
    return failFromErrno(operation, path, true);
  }
  return {};
}

std::string_view encodingName(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::ascii:
      return "ASCII";
    case TextEncoding::utf8:
      return "UTF-8";
    case TextEncoding::utf16:
      return "UTF-16";
  }
  return "";
}

Error encodingError(FileErrorCode code, std::string_view operation, const URL& url,
                    TextEncoding encoding) {
  std::string description = "The file '" + url.lastPathComponent() + "' couldn't be ";
  description += operation;
  description += " using the text encoding ";
  description += encodingName(encoding);
  description += ".";
  return Error::file(code, std::move(description));
}

double secondsOf(const statx_timestamp& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string_view typeOf(std::uint16_t mode) {
  if (S_ISDIR(mode)) return fileTypeDirectory;
  if (S_ISREG(mode)) return fileTypeRegular;
  if (S_ISLNK(mode)) return fileTypeSymbolicLink;
  return fileTypeUnknown;
}

/// What statx asks for, and the attributes made of its answer.
constexpr unsigned attributesMask = STATX_BASIC_STATS | STATX_BTIME;
FileAttributes attributesOf(const struct statx& st) {
  FileAttributes attributes;
  if (st.stx_mask & STATX_BTIME) {
    attributes[FileAttributeKey::creationDate] = Date{secondsOf(st.stx_btime)};
  }
  attributes[FileAttributeKey::modificationDate] = Date{secondsOf(st.stx_mtime)};
  attributes[FileAttributeKey::size] = static_cast<std::int64_t>(st.stx_size);
  attributes[FileAttributeKey::type] = std::string(typeOf(st.stx_mode));
  return attributes;
}

/// True when `inner` is `outer` or lies below it (resolved absolute paths).
bool isSameOrBelow(const std::string& inner, const std::string& outer) {
  return inner == outer || inner.starts_with(joined(outer, ""));
}

/// True when `destination` lies in the directory `source` or below it.
bool isInsideItself(const FileLocation& source, const FileLocation& destination) {
  auto resolvedSource = PathResolver::resolve(source.path(), FinalLink::keep);
  auto resolvedParent = PathResolver::resolve(destination.parent().path(), FinalLink::follow);
  return resolvedSource && resolvedParent && isSameOrBelow(*resolvedParent, *resolvedSource);
}

/// The refusal to move or copy a directory into itself, in words (errno alone says "Invalid
/// argument").
Error intoItself(const std::string& path, std::string_view operation) {
  return Error::fromErrno(EINVAL, operation, path, true, "A folder can't be put inside itself.");
}

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  char buffer[4096];
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

std::string containerPathFromEnvironment() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return std::string(data) + "/mev-app";
  }
  std::string home = homeDirectory();
  return (home == "/" ? std::string() : home) + "/.local/share/mev-app";
}

}  // namespace

std::string PosixFileManager::defaultContainerPath() {
  return containerPathFromEnvironment();
}

PosixFileManager::PosixFileManager(std::string containerPath)
    : container_(std::move(containerPath)) {
  while (container_.size() > 1 && container_.back() == '/') container_.pop_back();
}

Result<void> PosixFileManager::createStandardDirectories() const {
  if (auto made = FileLocation::raw(container_).createDirectory(true, true); !made) return made;
  for (const char* name : {"Documents", "Library", "Library/Caches", "tmp"}) {
    if (auto made = FileLocation::raw(joined(container_, name)).createDirectory(false, true);
        !made) {
      return made;
    }
  }
  return {};
}

std::vector<URL> PosixFileManager::urls(SearchPathDirectory directory) const {
  switch (directory) {
    case SearchPathDirectory::documents:
      return {URL::fileURL(joined(container_, "Documents/"))};
    case SearchPathDirectory::library:
      return {URL::fileURL(joined(container_, "Library/"))};
    case SearchPathDirectory::caches:
      return {URL::fileURL(joined(container_, "Library/Caches/"))};
  }
  return {};
}

URL PosixFileManager::temporaryDirectory() const {
  return URL::fileURL(joined(container_, "tmp/"));
}

// --- Containment and existence ------------------------------------------------------------------

Result<URL> PosixFileManager::resolvedLocation(const URL& url) const {
  if (!url.sandbox()) return url;
  auto location = FileLocation::of(url, FinalLink::follow);
  if (!location) return fail(location.error());
  return URL::fileURL(location->path(), url.hasDirectoryPath()).withSandboxOf(url);
}

bool PosixFileManager::fileExists(const URL& url, bool& isDirectory) const {
  isDirectory = false;
  auto location = FileLocation::of(url, FinalLink::follow);
  if (!location) return false;
  auto fd = location->open(O_PATH, 0, "opened");
  struct stat st {};
  if (!fd || ::fstat(fd->get(), &st) != 0) return false;
  isDirectory = S_ISDIR(st.st_mode);
  // "f.txt/" names no file, as the kernel sees it.
  return isDirectory || !url.hasDirectoryPath();
}

bool PosixFileManager::symbolicLinkExists(const URL& url) const {
  auto location = FileLocation::of(url, FinalLink::keep);
  if (!location) return false;
  auto entry = location->entry("opened");
  struct stat st {};
  return entry && ::fstatat(entry->directory, entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode);
}

// --- Items ---------------------------------------------------------------------------------------

Result<void> PosixFileManager::createDirectory(const URL& url,
                                               bool withIntermediateDirectories) const {
  // The sandbox directory itself may not exist yet (Library/NoCloud, or Caches after it was
  // removed): it is made on the way down.
  bool madeSandbox = false;
  if (withIntermediateDirectories && url.sandbox()) {
    auto made = url.sandbox()->createIfMissing();
    if (!made) return fail(made.error());
    madeSandbox = *made;
  }
  auto location = FileLocation::of(url, FinalLink::keep);
  if (!location) return fail(location.error());
  // Asked for the sandbox directory itself (the parent of a first file in it), and just made
  // it: that was the whole request, not a directory found in the way.
  if (madeSandbox && location->isSandboxDirectory()) return {};
  return location->createDirectory(withIntermediateDirectories, false);
}

Result<void> PosixFileManager::removeItem(const URL& url) const {
  auto location = FileLocation::of(url, FinalLink::keep);
  if (!location) return fail(location.error());
  auto entry = location->entry("removed", true);
  if (!entry) return fail(entry.error());
  return removeEntry(entry->directory, entry->name, location->path());
}

Result<void> PosixFileManager::moveItem(const URL& from, const URL& to,
                                        ExistingDestination existing) const {
  auto source = FileLocation::of(from, FinalLink::keep);
  if (!source) return fail(source.error());
  auto destination = FileLocation::of(to, FinalLink::keep);
  if (!destination) return fail(destination.error());
  auto sourceEntry = source->entry("moved", true);
  if (!sourceEntry) return fail(sourceEntry.error());
  auto destinationEntry = destination->entry("moved", true, *source);
  if (!destinationEntry) return fail(destinationEntry.error());
  const int sourceDir = sourceEntry->directory;
  const int destinationDir = destinationEntry->directory;
  const char* sourceName = sourceEntry->name.c_str();
  const char* destinationName = destinationEntry->name.c_str();

  struct stat target {};
  const bool destinationExists =
      ::fstatat(destinationDir, destinationName, &target, AT_SYMLINK_NOFOLLOW) == 0;
  const bool destinationIsFile = destinationExists && !S_ISDIR(target.st_mode);
  struct stat moved {};
  if (::fstatat(sourceDir, sourceName, &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    return failFromErrno("moved", source->path(), true);
  }
  if (existing == ExistingDestination::replaceFile && destinationExists && !destinationIsFile &&
      !S_ISDIR(moved.st_mode)) {
    // A file was to take the place of a file, and a directory stands there: that is the reason,
    // told of the destination (a download's source is only a temporary file).
    return fail(Error::fromErrno(EISDIR, "replaced", destination->path(), true));
  }
  const bool replacing = existing == ExistingDestination::replaceFile && destinationIsFile;
  if (replacing && S_ISDIR(moved.st_mode)) {
    // rename(2) cannot put a directory over a file: exchange the two, then remove the file.
    if (::renameat2(sourceDir, sourceName, destinationDir, destinationName, RENAME_EXCHANGE) == 0) {
      (void)::unlinkat(sourceDir, sourceName, 0);
      return {};
    }
  } else if (replacing) {
    if (::renameat(sourceDir, sourceName, destinationDir, destinationName) == 0) return {};
  } else {
    if (::renameat2(sourceDir, sourceName, destinationDir, destinationName, RENAME_NOREPLACE) ==
        0) {
      return {};
    }
    if (errno == EINVAL || errno == ENOSYS) {
      // The file system cannot refuse to replace by itself: check, then rename.
      struct stat st {};
      if (::fstatat(destinationDir, destinationName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return failFromErrno("moved", source->path(), true);
      }
      if (::renameat(sourceDir, sourceName, destinationDir, destinationName) == 0) return {};
    }
  }
  const int failure = errno;
  if (failure == EINVAL && S_ISDIR(moved.st_mode) && isInsideItself(*source, *destination)) {
    return fail(intoItself(source->path(), "moved"));
  }
  if (failure != EXDEV) return fail(source->errorFor(failure, "moved", true));
  // Across file systems: copy, then remove the source.
  if (auto copied = copyItem(from, to, existing); !copied) return copied;
  return removeItem(from);
}

Result<void> PosixFileManager::copyItem(const URL& from, const URL& to,
                                        ExistingDestination existing) const {
  auto source = FileLocation::of(from, FinalLink::keep);
  if (!source) return fail(source.error());
  auto destination = FileLocation::of(to, FinalLink::keep);
  if (!destination) return fail(destination.error());
  auto sourceEntry = source->entry("copied", true);
  if (!sourceEntry) return fail(sourceEntry.error());
  auto destinationEntry = destination->entry("copied", true, *source);
  if (!destinationEntry) return fail(destinationEntry.error());

  struct stat st {};
  if (::fstatat(sourceEntry->directory, sourceEntry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failFromErrno("copied", source->path(), true);
  }
  struct stat present {};
  const bool destinationExists =
      ::fstatat(destinationEntry->directory, destinationEntry->name.c_str(), &present,
                AT_SYMLINK_NOFOLLOW) == 0;
  const bool replacing = destinationExists && existing == ExistingDestination::replaceFile &&
                         !S_ISDIR(present.st_mode);
  if (destinationExists && !replacing) {
    errno = EEXIST;
    return failFromErrno("copied", source->path(), true);
  }
  if (S_ISDIR(st.st_mode)) {
    // Copying a directory into itself would never end.
    if (isInsideItself(*source, *destination)) return fail(intoItself(source->path(), "copied"));
  }
  Side origin{sourceEntry->directory, sourceEntry->name, source->path()};
  // A new item is copied in place; a file to replace gets a complete copy beside it first.
  std::string name = replacing ? temporarySibling(*destinationEntry) : destinationEntry->name;
  Side into{destinationEntry->directory, name, destination->path()};
  Result<void> copied = copyTree(origin, into);
  if (copied && replacing) {
    copied = renameOver(*destinationEntry, name, S_ISDIR(st.st_mode), true, destination->path(),
                        "copied");
  }
  if (!copied) {
    struct stat left {};
    if (::fstatat(destinationEntry->directory, name.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
        (replacing ||
         copied.error().code() != static_cast<std::int64_t>(FileErrorCode::fileExists))) {
      // Leave no half-made copy behind; what stood there before is untouched.
      (void)removeEntry(destinationEntry->directory, name, destination->path());
    }
  }
  return copied;
}

Result<std::vector<URL>> PosixFileManager::contentsOfDirectory(const URL& url) const {
  const URL directory = URL::fileURL(joined(url.path(), "")).withSandboxOf(url);
  std::vector<URL> children;
  auto listed = forEachChild(url, [&](int fd, const dirent& entry) -> Result<void> {
    children.push_back(directory.appendingPathComponent(entry.d_name, isDirectoryEntry(fd, entry)));
    return {};
  });
  if (!listed) return fail(listed.error());
  return children;
}

Result<std::vector<DirectoryEntry>> PosixFileManager::contentsOfDirectoryWithAttributes(
    const URL& url) const {
  // The children's URLs are the directory's file URL with each name appended, the directory's
  // text made once.
  const URL directory = URL::fileURL(joined(url.path(), "")).withSandboxOf(url);
  std::vector<DirectoryEntry> children;
  auto listed = withDirectoryStream(url, [&](DIR* dir, const std::string& path) -> Result<void> {
    // The names first, so that the children are made in blocks of the right size.
    auto names = listedNames(dir, path);
    if (!names) return fail(names.error());
    const int fd = ::dirfd(dir);
    auto lookUp = [&](std::size_t from, std::size_t to, std::vector<DirectoryEntry>& into) {
      for (std::size_t i = from; i < to; ++i) {
        struct statx st {};
        const bool looked = lookUpChild(fd, names->name(i), st);
        const unsigned char type = names->entries[i].type;
        const bool isDirectory =
            type != DT_UNKNOWN ? type == DT_DIR : looked && S_ISDIR(st.stx_mode);
        DirectoryEntry& child = into.emplace_back(
            DirectoryEntry{directory.appendingPathComponent(names->name(i), isDirectory), {}});
        if (looked) child.attributes = attributesOf(st);
      }
    };
    children = inTwoHalves(names->entries.size(), lookUp);
    return {};
  });
  if (!listed) return fail(listed.error());
  return children;
}

bool PosixFileManager::lookUpChild(int directoryFd, const char* name, struct statx& st) const {
  // One component read from the directory, relative to its descriptor, the link itself not
  // followed: confined as the descriptor is, and one call per child instead of a resolution of
  // its path from the sandbox directory.
  return ::statx(directoryFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, attributesMask, &st) ==
         0;
}

Result<FileAttributes> PosixFileManager::attributesOfItem(const URL& url) const {
  auto location = FileLocation::of(url, FinalLink::keep);
  if (!location) return fail(location.error());
  auto fd = location->open(O_PATH | O_NOFOLLOW, 0, "opened");
  if (!fd) return fail(fd.error());
  struct statx st {};
  if (::statx(fd->get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, attributesMask, &st) != 0) {
    return failFromErrno("opened", location->path());
  }
  return attributesOf(st);
}

Result<void> PosixFileManager::setExcludedFromBackup(const URL& url, bool excluded) const {
  auto location = FileLocation::of(url, FinalLink::follow);
  if (!location) return fail(location.error());
  auto fd = location->open(O_PATH, 0, "updated", true);
  if (!fd) return fail(fd.error());
  // Attributes cannot be set on an O_PATH descriptor itself, only through its /proc entry.
  std::string self = "/proc/self/fd/" + std::to_string(fd->get());
  if (excluded) {
    if (::setxattr(self.c_str(), backupExclusionAttribute, "1", 1, 0) != 0) {
      return failFromErrno("updated", location->path(), true);
    }
  } else if (::removexattr(self.c_str(), backupExclusionAttribute) != 0 && errno != ENODATA) {
    return failFromErrno("updated", location->path(), true);
  }
  return {};
}

// --- Contents ------------------------------------------------------------------------------------

Result<FileDescriptor> PosixFileManager::openForReading(const URL& url) const {
  auto location = FileLocation::of(url, FinalLink::follow);
  if (!location) return fail(location.error());
  // Not blocking on a pipe that stands where a file was expected.
  return location->open(O_RDONLY | O_NONBLOCK, 0, "opened");
}

Result<Data> PosixFileManager::contentsOf(const URL& url) const {
  auto location = FileLocation::of(url, FinalLink::follow);
  if (!location) return fail(location.error());
  auto file = location->open(O_RDONLY, 0, "opened");
  if (!file) return fail(file.error());
  const std::string& path = location->path();
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return failFromErrno("opened", path);
  Data data;
  // The size is a hint: read it in large pieces, then on until the end in case the file grew.
  std::size_t expected = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  data.resize(expected + (1 << 16));
  preferHugePages(data.data(), data.size());
  std::size_t filled = 0;
  while (true) {
    if (filled == data.size()) data.resize(data.size() * 2);
    ssize_t n =
        ::read(file->get(), data.data() + filled, std::min(data.size() - filled, largestTransfer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failFromErrno("opened", path);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  data.resize(filled);
  return data;
}

Result<std::string> PosixFileManager::stringContentsOf(const URL& url,
                                                       TextEncoding encoding) const {
  Result<Data> data = contentsOf(url);
  if (!data) return fail(data.error());
  std::optional<std::string> text = decodeText(*data, encoding);
  if (!text) {
    return fail(
        encodingError(FileErrorCode::readInapplicableStringEncoding, "opened", url, encoding));
  }
  return std::move(*text);
}

Result<void> PosixFileManager::write(Bytes bytes, const URL& url) const {
  auto location = FileLocation::of(url, FinalLink::follow);
  if (!location) return fail(location.error());
  const std::string& path = location->path();
  if (location->isSandboxDirectory()) {
    errno = EISDIR;
    return failFromErrno("saved", path, true);
  }
  auto entry = location->entry("saved", true);
  if (!entry) return fail(entry.error());
  struct stat old {};
  const bool exists =
      ::fstatat(entry->directory, entry->name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(old.st_mode)) {
    errno = EISDIR;
    return failFromErrno("saved", path, true);
  }
  if (exists && !S_ISREG(old.st_mode)) {
    // A device or a pipe is written in place; there is nothing to replace.
    auto file = location->open(O_WRONLY | O_TRUNC, 0, "saved", true);
    if (!file) return fail(file.error());
    if (auto written = writeAll(file->get(), bytes, path); !written) return written;
    if (::close(file->release()) != 0) return failFromErrno("saved", path, true);
    return {};
  }
  // A complete new file beside the old one, renamed over it: a failure leaves the old one whole.
  std::string temporary = temporarySibling(*entry);
  FileDescriptor file(::openat(entry->directory, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid()) return fail(location->errorFor(errno, "saved", true));
  auto discard = [&] { (void)::unlinkat(entry->directory, temporary.c_str(), 0); };
  if (auto written = writeAll(file.get(), bytes, path); !written) {
    discard();
    return written;
  }
  if (exists) {
    FileDescriptor previous(::openat(entry->directory, entry->name.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (previous.valid()) copyExtendedAttributes(previous.get(), file.get());
    if (::geteuid() == 0) (void)::fchown(file.get(), old.st_uid, old.st_gid);
    ::fchmod(file.get(), old.st_mode & 07777);
  }
  if (::close(file.release()) != 0) {
    int error = errno;
    discard();
    errno = error;
    return failFromErrno("saved", path, true);
  }
  if (::renameat(entry->directory, temporary.c_str(), entry->directory, entry->name.c_str()) != 0) {
    int error = errno;
    discard();
    return fail(location->errorFor(error, "saved", true));
  }
  return {};
}

Result<void> PosixFileManager::write(const std::string& text, const URL& url,
                                     TextEncoding encoding) const {
  std::optional<Data> bytes = encodeText(text, encoding);
  if (!bytes) {
    return fail(
        encodingError(FileErrorCode::writeInapplicableStringEncoding, "saved", url, encoding));
  }
  return write(Bytes(*bytes), url);
}

Result<void> PosixFileManager::append(Bytes bytes, const URL& url) const {
  auto location = FileLocation::of(url, FinalLink::follow);
  if (!location) return fail(location.error());
  const std::string& path = location->path();
  auto file = location->open(O_WRONLY | O_APPEND, 0, "opened", true);
  if (!file) return fail(file.error());
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return failFromErrno("saved", path, true);
  if (auto written = writeAll(file->get(), bytes, path); !written) {
    // Nothing half-appended stays behind.
    if (S_ISREG(st.st_mode)) (void)::ftruncate(file->get(), st.st_size);
    return written;
  }
  if (::close(file->release()) != 0) return failFromErrno("saved", path, true);
  return {};
}

// --- Long-lived handles and volumes
// ----------------------------------------------------------------

Result<std::unique_ptr<FileHandle>> PosixFileManager::openFile(const URL& url,
                                                               FileAccessMode mode) const {
  return FileHandle::forAccess(url, mode);
}

Result<VolumeSpace> PosixFileManager::volumeSpace(const URL& directory) const {
  auto location = FileLocation::of(directory, FinalLink::follow);
  if (!location) return fail(location.error());
  auto fd = location->open(O_RDONLY | O_DIRECTORY, 0, "opened");
  if (!fd) return fail(fd.error());
  struct statvfs vfs {};
  if (::fstatvfs(fd->get(), &vfs) != 0) return failFromErrno("opened", location->path());
  const std::uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  return VolumeSpace{.total = std::uint64_t(vfs.f_blocks) * unit,
                     .free = std::uint64_t(vfs.f_bfree) * unit,
                     .available = std::uint64_t(vfs.f_bavail) * unit};
}

}  // namespace mev::platform

#include "FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mev::platform {

namespace {

constexpr const char* backupExclusionAttribute = "user.mev.excluded-from-backup";
/// Largest single read or write; the kernel caps one call just below 2 GiB.
constexpr std::size_t largestTransfer = std::size_t{1} << 30;

/// Closes a descriptor when it goes out of scope.
struct ScopedFd {
  int fd = -1;
  explicit ScopedFd(int f) : fd(f) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

struct ScopedDir {
  DIR* dir;
  explicit ScopedDir(DIR* d) : dir(d) {}
  ScopedDir(const ScopedDir&) = delete;
  ScopedDir& operator=(const ScopedDir&) = delete;
  ~ScopedDir() {
    if (dir != nullptr) closedir(dir);
  }
};

std::string joined(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

/// Whether the entry is a directory, asking the file system (without following links) only when
/// the listing does not say.
bool isDirectoryEntry(int directoryFd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat st {};
  return ::fstatat(directoryFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

/// Calls `visit(name, isDirectory)` for every entry but "." and "..", stopping at its first
/// failure; a failing readdir(3) is reported as `operation` on `path`.
template <class Visit>
Result<void> forEachEntry(DIR* dir, std::string_view operation, const std::string& path,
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
    if (auto visited = visit(entry->d_name, isDirectoryEntry(fd, *entry)); !visited) {
      return visited;
    }
  }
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

std::string defaultContainerPath() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return joined(data, "mev-app");
  }
  return joined(homeDirectory(), ".local/share/mev-app");
}

/// The process-wide default manager, guarded by its own lock.
struct DefaultManagerSlot {
  std::mutex mutex;
  std::shared_ptr<FileManager> manager;
};

DefaultManagerSlot& defaultManagerSlot() {
  static DefaultManagerSlot slot;
  return slot;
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

/// Creates one directory; an existing directory is fine when `existingIsFine`.
Result<void> makeDirectory(const std::string& path, bool existingIsFine) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  if (errno == EEXIST && existingIsFine) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    errno = EEXIST;
  }
  return failFromErrno("created", path, true);
}

/// Creates every missing ancestor of `path`, then `path` itself (which must not exist).
Result<void> makeDirectoryWithAncestors(const std::string& path, bool lastMayExist) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (slash == path.size() - 1) break;
    if (path[slash - 1] == '/') continue;
    if (auto made = makeDirectory(path.substr(0, slash), true); !made) return made;
  }
  return makeDirectory(path, lastMayExist);
}

/// Removes the directory `name` below `parentFd` with everything in it. Symbolic links are
/// removed, never followed: each level is opened relative to its parent with O_NOFOLLOW.
Result<void> removeTree(int parentFd, const char* name, const std::string& path) {
  int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failFromErrno("removed", path, true);
  DIR* opened = ::fdopendir(fd);
  if (opened == nullptr) {
    Error error = Error::fromErrno(errno, "removed", path, true);
    ::close(fd);
    return fail(error);
  }
  {
    ScopedDir dir(opened);
    auto removedAll = forEachEntry(dir.dir, "removed", path, true,
                                   [&](const char* name, bool isDirectory) -> Result<void> {
                                     std::string child = joined(path, name);
                                     if (isDirectory) return removeTree(fd, name, child);
                                     if (::unlinkat(fd, name, 0) != 0)
                                       return failFromErrno("removed", child, true);
                                     return {};
                                   });
    if (!removedAll) return removedAll;
  }
  if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0) return failFromErrno("removed", path, true);
  return {};
}

/// Copies bytes from `in` to `out` with the kernel's copy (reflink or in-kernel copy), then
/// sendfile, then plain reads and writes, whichever the file systems support. A file that reports
/// no size (a pseudo file of the kernel) may still hold bytes, which only reads give.
Result<void> copyBytes(int in, int out, const std::string& from, const std::string& to,
                       bool reportsSize) {
  bool kernelCopy = reportsSize;
  while (kernelCopy) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, largestTransfer, 0);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != EPERM) {
      return failFromErrno("copied", from, true);
    }
    kernelCopy = false;
  }
  while (reportsSize) {
    ssize_t n = ::sendfile(out, in, nullptr, largestTransfer);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOSYS) return failFromErrno("copied", from, true);
    break;
  }
  std::vector<std::uint8_t> buffer(1 << 20);
  while (true) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return failFromErrno("copied", from, true);
    }
    if (auto written = writeAll(out, Bytes(buffer.data(), static_cast<std::size_t>(n)), to);
        !written) {
      return written;
    }
  }
}

Result<void> copyRegularFile(const std::string& from, const std::string& to,
                             const struct stat& st) {
  ScopedFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.fd < 0) return failFromErrno("copied", from, true);
  ScopedFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0) return failFromErrno("copied", to, true);
  if (auto copied = copyBytes(in.fd, out.fd, from, to, st.st_size > 0); !copied) return copied;
  // Keep the source's permissions and dates, as a copy of an item does.
  ::fchmod(out.fd, st.st_mode & 0777);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(out.fd, times);
  if (::close(out.release()) != 0) return failFromErrno("copied", to, true);
  return {};
}

Result<void> copySymbolicLink(const std::string& from, const std::string& to) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
  if (n < 0) return failFromErrno("copied", from, true);
  target.resize(static_cast<std::size_t>(n));
  if (::symlink(target.c_str(), to.c_str()) != 0) return failFromErrno("copied", to, true);
  return {};
}

Result<void> copyTree(const std::string& from, const std::string& to);

Result<void> copyDirectory(const std::string& from, const std::string& to, const struct stat& st) {
  if (::mkdir(to.c_str(), 0700) != 0) return failFromErrno("copied", to, true);
  ScopedDir dir(::opendir(from.c_str()));
  if (dir.dir == nullptr) return failFromErrno("copied", from, true);
  auto copiedAll = forEachEntry(dir.dir, "copied", from, true, [&](const char* name, bool) {
    return copyTree(joined(from, name), joined(to, name));
  });
  if (!copiedAll) return copiedAll;
  // Permissions last, so that a read-only source directory can still be filled in.
  ::chmod(to.c_str(), st.st_mode & 0777);
  return {};
}

Result<void> copyTree(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return failFromErrno("copied", from, true);
  if (S_ISLNK(st.st_mode)) return copySymbolicLink(from, to);
  if (S_ISDIR(st.st_mode)) return copyDirectory(from, to, st);
  if (S_ISREG(st.st_mode)) return copyRegularFile(from, to, st);
  errno = ENOTSUP;
  return failFromErrno("copied", from, true);
}

/// True when `to` would lie inside the directory `from` (copying a directory into itself
/// would never end).
std::optional<std::string> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool isInside(const std::string& from, const std::string& to) {
  std::size_t slash = to.rfind('/');
  std::string parent = slash == std::string::npos || slash == 0 ? "/" : to.substr(0, slash);
  std::optional<std::string> resolvedFrom = realPath(from);
  std::optional<std::string> resolvedParent = realPath(parent);
  if (!resolvedFrom || !resolvedParent) return false;
  return joined(*resolvedParent, "").starts_with(joined(*resolvedFrom, ""));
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

}  // namespace

FileManager::FileManager(std::string containerPath) : container_(std::move(containerPath)) {
  while (container_.size() > 1 && container_.back() == '/') container_.pop_back();
}

std::shared_ptr<FileManager> FileManager::defaultManager() {
  DefaultManagerSlot& slot = defaultManagerSlot();
  std::lock_guard lock(slot.mutex);
  if (!slot.manager) slot.manager = std::make_shared<FileManager>(defaultContainerPath());
  return slot.manager;
}

void FileManager::setDefaultManager(std::shared_ptr<FileManager> manager) {
  DefaultManagerSlot& slot = defaultManagerSlot();
  std::lock_guard lock(slot.mutex);
  slot.manager = std::move(manager);
}

Result<void> FileManager::createStandardDirectories() const {
  if (auto made = makeDirectoryWithAncestors(container_, true); !made) return made;
  for (const char* name : {"Documents", "Library", "Library/Caches", "tmp"}) {
    if (auto made = makeDirectory(joined(container_, name), true); !made) return made;
  }
  return {};
}

std::vector<URL> FileManager::urls(SearchPathDirectory directory) const {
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

URL FileManager::temporaryDirectory() const {
  return URL::fileURL(joined(container_, "tmp/"));
}

bool FileManager::fileExists(const std::string& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool FileManager::symbolicLinkExists(const std::string& path) const {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FileManager::fileExists(const std::string& path, bool& isDirectory) const {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    isDirectory = false;
    return false;
  }
  isDirectory = S_ISDIR(st.st_mode);
  return true;
}

Result<void> FileManager::createDirectory(const URL& url, bool withIntermediateDirectories) const {
  std::string path = url.path();
  if (withIntermediateDirectories) return makeDirectoryWithAncestors(path, false);
  return makeDirectory(path, false);
}

Result<void> FileManager::removeItem(const URL& url) const {
  std::string path = url.path();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return failFromErrno("removed", path, true);
  if (S_ISDIR(st.st_mode)) return removeTree(AT_FDCWD, path.c_str(), path);
  if (::unlink(path.c_str()) != 0) return failFromErrno("removed", path, true);
  return {};
}

Result<void> FileManager::moveItem(const URL& from, const URL& to) const {
  std::string source = from.path();
  std::string destination = to.path();
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno == EINVAL || errno == ENOSYS) {
    // The file system cannot refuse to replace by itself: check, then rename.
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0) {
      errno = EEXIST;
      return failFromErrno("moved", source, true);
    }
    if (::rename(source.c_str(), destination.c_str()) == 0) return {};
  }
  if (errno != EXDEV) return failFromErrno("moved", source, true);
  // Across file systems: copy, then remove the source.
  if (auto copied = copyItem(from, to); !copied) return copied;
  return removeItem(URL::fileURL(source));
}

Result<void> FileManager::copyItem(const URL& from, const URL& to) const {
  std::string source = from.path();
  std::string destination = to.path();
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return failFromErrno("copied", source, true);
  struct stat existing {};
  if (::lstat(destination.c_str(), &existing) == 0) {
    errno = EEXIST;
    return failFromErrno("copied", source, true);
  }
  if (S_ISDIR(st.st_mode) && isInside(source, destination)) {
    errno = EINVAL;
    return failFromErrno("copied", source, true);
  }
  Result<void> copied = copyTree(source, destination);
  if (!copied && ::lstat(destination.c_str(), &existing) == 0 &&
      copied.error().code() != static_cast<std::int64_t>(FileErrorCode::fileExists)) {
    // Leave no half-made copy behind; the destination did not exist before.
    (void)removeItem(URL::fileURL(destination));
  }
  return copied;
}

Result<std::vector<URL>> FileManager::contentsOfDirectory(const URL& url) const {
  std::string path = url.path();
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failFromErrno("opened", path);
  DIR* opened = ::fdopendir(fd);
  if (opened == nullptr) {
    Error error = Error::fromErrno(errno, "opened", path);
    ::close(fd);
    return fail(error);
  }
  ScopedDir dir(opened);
  std::string base = joined(path, "");
  std::vector<URL> children;
  auto listed = forEachEntry(dir.dir, "opened", path, false,
                             [&](const char* name, bool isDirectory) -> Result<void> {
                               children.push_back(URL::fileURL(base + name, isDirectory));
                               return {};
                             });
  if (!listed) return fail(listed.error());
  return children;
}

Result<FileAttributes> FileManager::attributesOfItem(const std::string& path) const {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) !=
      0) {
    return failFromErrno("opened", path);
  }
  FileAttributes attributes;
  if (st.stx_mask & STATX_BTIME) {
    attributes[FileAttributeKey::creationDate] = Date{secondsOf(st.stx_btime)};
  }
  attributes[FileAttributeKey::modificationDate] = Date{secondsOf(st.stx_mtime)};
  attributes[FileAttributeKey::size] = static_cast<std::int64_t>(st.stx_size);
  attributes[FileAttributeKey::type] = std::string(typeOf(st.stx_mode));
  return attributes;
}

Result<void> FileManager::setExcludedFromBackup(const URL& url, bool excluded) const {
  std::string path = url.path();
  if (excluded) {
    if (::setxattr(path.c_str(), backupExclusionAttribute, "1", 1, 0) != 0) {
      return failFromErrno("updated", path, true);
    }
  } else if (::removexattr(path.c_str(), backupExclusionAttribute) != 0 && errno != ENODATA) {
    return failFromErrno("updated", path, true);
  }
  return {};
}

Result<Data> FileManager::contentsOf(const URL& url) const {
  std::string path = url.path();
  ScopedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return failFromErrno("opened", path);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return failFromErrno("opened", path);
  Data data;
  // The size is a hint: read it in large pieces, then on until the end in case the file grew.
  std::size_t expected = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
  data.resize(expected + (1 << 16));
  std::size_t filled = 0;
  while (true) {
    if (filled == data.size()) data.resize(data.size() * 2);
    ssize_t n =
        ::read(file.fd, data.data() + filled, std::min(data.size() - filled, largestTransfer));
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

Result<std::string> FileManager::stringContentsOf(const URL& url, TextEncoding encoding) const {
  Result<Data> data = contentsOf(url);
  if (!data) return fail(data.error());
  std::optional<std::string> text = decodeText(*data, encoding);
  if (!text) {
    return fail(
        encodingError(FileErrorCode::readInapplicableStringEncoding, "opened", url, encoding));
  }
  return std::move(*text);
}

Result<void> FileManager::write(Bytes bytes, const URL& url) const {
  std::string path = url.path();
  ScopedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.fd < 0) return failFromErrno("saved", path, true);
  if (auto written = writeAll(file.fd, bytes, path); !written) return written;
  if (::close(file.release()) != 0) return failFromErrno("saved", path, true);
  return {};
}

Result<void> FileManager::write(const std::string& text, const URL& url,
                                TextEncoding encoding) const {
  std::optional<Data> bytes = encodeText(text, encoding);
  if (!bytes) {
    return fail(
        encodingError(FileErrorCode::writeInapplicableStringEncoding, "saved", url, encoding));
  }
  return write(Bytes(*bytes), url);
}

}  // namespace mev::platform

#include "mev/platform/foundation/PosixFileManager.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "mev/platform/foundation/AtomicReplacement.h"
#include "mev/platform/foundation/Base64.h"
#include "mev/platform/foundation/DirectoryListing.h"
#include "mev/platform/foundation/FileDescriptor.h"
#include "mev/platform/foundation/FileLocation.h"
#include "mev/platform/foundation/FileWriter.h"
#include "mev/platform/foundation/ItemIdentity.h"
#include "mev/platform/foundation/SandboxDirectory.h"
#include "mev/platform/foundation/StatxAttributes.h"
#include "mev/platform/foundation/TreeCopy.h"
#include "mev/platform/foundation/TreeRemoval.h"

namespace mev::platform {

namespace {

constexpr const char* backupExclusionAttribute = "user.mev.excluded-from-backup";
/// Largest single read; the kernel caps one call just below 2 GiB.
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

/// True when `destination` lies in the directory `source` or below it: the nearest directory
/// that exists on the destination's way is walked up, by descriptors, looking for the source.
bool isInsideItself(const FileLocation& source, const FileLocation& destination) {
  auto item = source.open(O_PATH | O_NOFOLLOW, 0, "opened");
  if (!item) return false;
  std::optional<ItemIdentity> identity = ItemIdentity::of(item->get());
  if (!identity) return false;
  FileLocation parent = destination.parent();
  while (true) {
    if (auto directory = parent.open(O_PATH | O_DIRECTORY, 0, "opened")) {
      return ItemIdentity::isWithin(directory->get(), *identity);
    }
    FileLocation above = parent.parent();
    if (above.path() == parent.path()) return false;
    parent = std::move(above);
  }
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
  containerDirectory_ = std::make_shared<const SandboxDirectory>(container_);
  // Opened now, by its path, when it exists; else when it is first reached (once it is made).
  (void)containerDirectory_->locate("", FinalLink::keep);
}

Result<void> PosixFileManager::createStandardDirectories() const {
  // The container by its path, the only time; what is inside it below its descriptor.
  if (auto made = FileLocation::raw(container_).createDirectory(true, true); !made) return made;
  for (const char* name : {"Documents", "Library", "Library/Caches", "tmp"}) {
    auto location = containerDirectory_->locate(name, FinalLink::keep);
    if (!location) return fail(location.error());
    if (auto made = location->createDirectory(false, true); !made) return made;
  }
  return {};
}

URL PosixFileManager::standardDirectory(std::string_view name) const {
  // Opened afresh below the container for each URL family, as a directory made anew (Caches
  // removed and made again) is to be found.
  return URL::fileURL(joined(container_, name), true)
      .confinedTo(
          std::make_shared<const SandboxDirectory>(containerDirectory_, joined(container_, name)));
}

std::vector<URL> PosixFileManager::urls(SearchPathDirectory directory) const {
  switch (directory) {
    case SearchPathDirectory::documents:
      return {standardDirectory("Documents")};
    case SearchPathDirectory::library:
      return {standardDirectory("Library")};
    case SearchPathDirectory::caches:
      return {standardDirectory("Library/Caches")};
  }
  return {};
}

URL PosixFileManager::temporaryDirectory() const {
  return standardDirectory("tmp");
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

std::optional<ItemIdentity> PosixFileManager::identityOf(const URL& url) const {
  auto location = FileLocation::of(url, FinalLink::keep);
  if (!location) return std::nullopt;
  auto fd = location->open(O_PATH | O_NOFOLLOW, 0, "opened");
  if (!fd) return std::nullopt;
  return ItemIdentity::of(fd->get());
}

bool PosixFileManager::isSameItem(const URL& first, const URL& second) const {
  std::optional<ItemIdentity> one = identityOf(first);
  return one && one == identityOf(second);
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
  return TreeRemoval::removeEntry(entry->directory, entry->name, location->path());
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
  TreeCopy::Side origin{sourceEntry->directory, sourceEntry->name, source->path()};
  // A new item is copied in place; a file to replace gets a complete copy beside it first.
  std::string name =
      replacing ? AtomicReplacement::temporarySibling(*destinationEntry) : destinationEntry->name;
  TreeCopy::Side into{destinationEntry->directory, name, destination->path()};
  Result<void> copied = TreeCopy::copy(origin, into);
  if (copied && replacing) {
    copied = AtomicReplacement::renameOver(*destinationEntry, name, S_ISDIR(st.st_mode), true,
                                           destination->path(), "copied");
  }
  if (!copied) {
    struct stat left {};
    if (::fstatat(destinationEntry->directory, name.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0 &&
        (replacing ||
         copied.error().code() != static_cast<std::int64_t>(FileErrorCode::fileExists))) {
      // Leave no half-made copy behind; what stood there before is untouched.
      (void)TreeRemoval::removeEntry(destinationEntry->directory, name, destination->path());
    }
  }
  return copied;
}

Result<std::vector<URL>> PosixFileManager::contentsOfDirectory(const URL& url) const {
  return DirectoryListing::urlsOf(url);
}

Result<std::vector<DirectoryEntry>> PosixFileManager::contentsOfDirectoryWithAttributes(
    const URL& url) const {
  return DirectoryListing::entriesOf(url, [this](int fd, const char* name, struct statx& st) {
    return lookUpChild(fd, name, st);
  });
}

bool PosixFileManager::lookUpChild(int directoryFd, const char* name, struct statx& st) const {
  // One component read from the directory, relative to its descriptor, the link itself not
  // followed: confined as the descriptor is, and one call per child instead of a resolution of
  // its path from the sandbox directory.
  return ::statx(directoryFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, StatxAttributes::mask,
                 &st) == 0;
}

Result<FileAttributes> PosixFileManager::attributesOfItem(const URL& url) const {
  auto location = FileLocation::of(url, FinalLink::keep);
  if (!location) return fail(location.error());
  auto fd = location->open(O_PATH | O_NOFOLLOW, 0, "opened");
  if (!fd) return fail(fd.error());
  struct statx st {};
  if (::statx(fd->get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, StatxAttributes::mask, &st) !=
      0) {
    return failFromErrno("opened", location->path());
  }
  return StatxAttributes::of(st);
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
  return writeWith(url, [bytes](int fd, const std::string& path) {
    return FileWriter::writeAll(fd, bytes, path);
  });
}

Result<void> PosixFileManager::writeDecoding(std::string_view base64, const URL& url) const {
  return writeWith(
      url, [base64](int fd, const std::string& path) { return writeDecoded(fd, base64, path); });
}

Result<void> PosixFileManager::writeWith(const URL& url, const FileFiller& fill) const {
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
    if (auto written = fill(file->get(), path); !written) return written;
    if (::close(file->release()) != 0) return failFromErrno("saved", path, true);
    return {};
  }
  // A complete new file beside the old one, renamed over it: a failure leaves the old one whole.
  return AtomicReplacement::writeFile(*location, *entry, exists ? &old : nullptr,
                                      [&](int fd) { return fill(fd, path); });
}

// Each piece is written as it is decoded, so the decoded bytes are never held whole.
Result<void> PosixFileManager::writeDecoded(int fd, std::string_view base64,
                                            const std::string& path) {
  Result<void> written;
  const bool decoded = base64DecodeInPieces(base64, [&](Bytes piece) {
    written = FileWriter::writeAll(fd, piece, path);
    return written.has_value();
  });
  if (!written) return written;
  if (!decoded) {
    errno = EINVAL;
    return failFromErrno("saved", path, true);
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
  return appendWith(url, [bytes](int fd, const std::string& path) {
    return FileWriter::writeAll(fd, bytes, path);
  });
}

Result<void> PosixFileManager::appendDecoding(std::string_view base64, const URL& url) const {
  return appendWith(
      url, [base64](int fd, const std::string& path) { return writeDecoded(fd, base64, path); });
}

Result<void> PosixFileManager::appendWith(const URL& url, const FileFiller& fill) const {
  auto location = FileLocation::of(url, FinalLink::follow);
  if (!location) return fail(location.error());
  const std::string& path = location->path();
  auto file = location->open(O_WRONLY | O_APPEND, 0, "opened", true);
  if (!file) return fail(file.error());
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return failFromErrno("saved", path, true);
  if (auto written = fill(file->get(), path); !written) {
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

/*
 * Builds new content under a random name beside the destination, then renames it into place, so
 * whoever opens the destination finds either the old file or the finished one. The byte overload
 * of writeFile hands a writing callback to the other, which creates, fills, dresses, closes and
 * renames the new file in that order. Both names resolve against one directory descriptor, since a
 * rename cannot cross filesystems.
 */
#include "mev/platform/foundation/AtomicReplacement.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "mev/platform/foundation/FileDescriptor.h"
#include "mev/platform/foundation/FileWriter.h"
#include "mev/platform/foundation/UUID.h"

namespace mev::platform {

std::string AtomicReplacement::temporarySibling(const FileLocation::Entry& entry) {
  std::uint8_t random[8];
  fillWithRandomBytes(random);
  static constexpr char hex[] = "0123456789abcdef";
  std::string name = ".mev-";
  for (std::uint8_t byte : random) {
    // High nibble first: 0xA7 adds "a7", so the eight bytes give 16 digits.
    name += hex[byte >> 4];
    name += hex[byte & 15];
  }
  name += ".tmp";
  if (entry.directory != AT_FDCWD) return name;
  std::size_t slash = entry.name.rfind('/');
  if (slash == std::string::npos) return name;
  // The slash stays with the directory part: "docs/a.txt" gives "docs/" before the new name.
  return entry.name.substr(0, slash + 1) + name;
}

Result<void> AtomicReplacement::writeFile(const FileLocation& location,
                                          const FileLocation::Entry& entry, const struct stat* old,
                                          Bytes bytes) {
  const std::string& path = location.path();
  return writeFile(location, entry, old,
                   [&](int fd) { return FileWriter::writeAll(fd, bytes, path); });
}

Result<void> AtomicReplacement::writeFile(const FileLocation& location,
                                          const FileLocation::Entry& entry, const struct stat* old,
                                          const std::function<Result<void>(int fd)>& fill) {
  const std::string& path = location.path();
  std::string temporary = temporarySibling(entry);
  // O_EXCL fails on a name already taken, so an existing item is never opened or truncated here.
  FileDescriptor file(::openat(entry.directory, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.valid()) return fail(location.errorFor(errno, "saved", true));
  auto discard = [&] { (void)::unlinkat(entry.directory, temporary.c_str(), 0); };
  if (auto written = fill(file.get()); !written) {
    discard();
    return written;
  }
  if (old != nullptr) {
    // O_NONBLOCK keeps this open from hanging should the entry be a FIFO by now.
    FileDescriptor previous(::openat(entry.directory, entry.name.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (previous.valid()) copyExtendedAttributes(previous.get(), file.get());
    // Owner before mode: changing the owner can clear the set-user-ID and set-group-ID bits, which
    // fchmod then puts back.
    if (::geteuid() == 0) (void)::fchown(file.get(), old->st_uid, old->st_gid);
    ::fchmod(file.get(), old->st_mode & 07777);
  }
  // Closing can report a delayed write error, so it is checked while the old file is still in
  // place.
  if (::close(file.release()) != 0) {
    int error = errno;
    discard();
    errno = error;
    return failFromErrno("saved", path, true);
  }
  if (::renameat(entry.directory, temporary.c_str(), entry.directory, entry.name.c_str()) != 0) {
    int error = errno;
    discard();
    return fail(location.errorFor(error, "saved", true));
  }
  return {};
}

Result<void> AtomicReplacement::renameOver(const FileLocation::Entry& entry,
                                           const std::string& temporary, bool isDirectory,
                                           bool destinationIsFile, const std::string& path,
                                           std::string_view operation) {
  // A plain rename refuses to put a directory over a file. After the exchange the temporary name
  // holds the old file, which is then unlinked.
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

void AtomicReplacement::copyExtendedAttributes(int from, int to) {
  std::vector<char> names(4096);
  ssize_t length = ::flistxattr(from, names.data(), names.size());
  if (length <= 0) return;
  std::vector<char> value(1 << 16);
  // Names lie end to end, each closed by a NUL: "user.a" and "user.b" start at 0 and 7, and the
  // list ends at 14.
  for (ssize_t i = 0; i < length; i += static_cast<ssize_t>(std::strlen(&names[i])) + 1) {
    ssize_t size = ::fgetxattr(from, &names[i], value.data(), value.size());
    if (size >= 0) ::fsetxattr(to, &names[i], value.data(), static_cast<std::size_t>(size), 0);
  }
}

}  // namespace mev::platform

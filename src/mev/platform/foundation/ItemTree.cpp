/*
 * Reads, creates, changes and removes items below one directory that is held open by its
 * descriptor. A relative path becomes a location through at(), which then either opens the item or
 * yields its entry, a parent directory's descriptor and a last name, for one of the *at system
 * calls. The methods keep no state between calls; copies of a tree share the one descriptor.
 * Removal tries a plain unlink first and goes down into an item only when the kernel answers that
 * it is a directory.
 */
#include "mev/platform/foundation/ItemTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "mev/platform/foundation/FileLocation.h"

namespace mev::platform {

namespace {

// Compares up to the terminator, so names such as ".a" and "..." still count as children.
bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

/// Removes every child of the open directory `fd`, depth first, links as links.
bool removeChildren(int fd) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so the stream gets a
  // duplicate and `fd` stays open for the calls below and for the caller.
  int listed = ::dup(fd);
  if (listed < 0) return false;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return false;
  }
  bool removed = true;
  while (dirent* entry = ::readdir(dir)) {
    if (isDotOrDotDot(entry->d_name)) continue;
    // Files and links go at once without a stat; on Linux a directory answers EISDIR, which is the
    // sign to descend.
    if (::unlinkat(fd, entry->d_name, 0) == 0) continue;
    if (errno != EISDIR) {
      // A failure is remembered but the loop goes on, so a false result can leave the directory
      // partly emptied.
      removed = false;
      continue;
    }
    // O_NOFOLLOW makes the open fail if a link has taken the name since the unlink, so the removal
    // never descends through it.
    int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 || !removeChildren(child)) removed = false;
    if (child >= 0) ::close(child);
    // AT_REMOVEDIR takes only an empty directory, so this has to come after the recursion.
    if (::unlinkat(fd, entry->d_name, AT_REMOVEDIR) != 0) removed = false;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace

std::string ItemTree::pathOf(std::string_view relative) const {
  if (relative.empty()) return path_;
  return path_ + "/" + std::string(relative);
}

// Every operation goes through a location confined to the tree's directory: the one primitive
// that opens beneath a descriptor without following links.
FileLocation ItemTree::at(std::string_view relative) const {
  return FileLocation::confined(directory_, path_, std::string(relative));
}

Result<ItemTree::Item> ItemTree::item(std::string_view relative) const {
  struct stat st {};
  // An empty path has no last name to look up in a parent, so the open directory is asked
  // directly.
  if (relative.empty()) {
    if (::fstat(directory_->get(), &st) != 0) return failFromErrno("read", path_);
  } else {
    auto entry = at(relative).entry("read");
    if (!entry) return fail(entry.error());
    if (::fstatat(entry->directory, entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return failFromErrno("read", pathOf(relative));
    }
  }
  Item item;
  item.type = S_ISREG(st.st_mode)   ? ItemType::file
              : S_ISDIR(st.st_mode) ? ItemType::directory
              : S_ISLNK(st.st_mode) ? ItemType::symbolicLink
                                    : ItemType::other;
  // Drops the file type bits and keeps setuid, setgid and sticky with the permissions: 0100644
  // becomes 0644.
  item.mode = st.st_mode & 07777;
  item.size = static_cast<std::uint64_t>(st.st_size);
  item.modified = st.st_mtim.tv_sec;
  return item;
}

Result<std::vector<std::string>> ItemTree::children(std::string_view relative) const {
  auto fd = at(relative).open(O_RDONLY | O_DIRECTORY, 0, "opened");
  if (!fd) return fail(fd.error());
  DIR* dir = ::fdopendir(fd->get());
  if (dir == nullptr) return failFromErrno("opened", pathOf(relative));
  // From here the stream owns the descriptor and closedir closes it; without the release it would
  // be closed twice. On the failure above, `fd` still closes it.
  fd->release();
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, and only errno tells them apart, so it
  // is cleared first.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (!isDotOrDotDot(entry->d_name)) names.emplace_back(entry->d_name);
  }
  // Saved before closedir, which may overwrite errno.
  const int failure = errno;
  ::closedir(dir);
  if (failure != 0) return fail(Error::fromErrno(failure, "read", pathOf(relative)));
  return names;
}

Result<FileDescriptor> ItemTree::openDirectory(std::string_view relative) const {
  // An O_PATH descriptor serves as a base for *at calls and for fstat but cannot be listed, which
  // is why children() opens its own with O_RDONLY.
  return at(relative).open(O_PATH | O_DIRECTORY, 0, "opened");
}

Result<ItemTree> ItemTree::subtree(std::string_view relative) const {
  auto fd = openDirectory(relative);
  if (!fd) return fail(fd.error());
  // The new tree owns its descriptor, so it stays usable after this tree is gone.
  return ItemTree(std::make_shared<const FileDescriptor>(std::move(*fd)), pathOf(relative));
}

Result<FileDescriptor> ItemTree::openForReading(std::string_view relative) const {
  return at(relative).open(O_RDONLY, 0, "opened");
}

Result<std::string> ItemTree::linkTarget(std::string_view relative) const {
  auto entry = at(relative).entry("read");
  if (!entry) return fail(entry.error());
  // readlinkat adds no terminator and returns the length, so the buffer is cut to it: a link
  // holding "../x" gives 4 characters.
  std::string target(PATH_MAX, '\0');
  ssize_t length =
      ::readlinkat(entry->directory, entry->name.c_str(), target.data(), target.size());
  if (length < 0) return failFromErrno("read", pathOf(relative));
  target.resize(static_cast<std::size_t>(length));
  return target;
}

Result<FileDescriptor> ItemTree::createFile(std::string_view relative, std::uint32_t mode) const {
  // With O_EXCL an existing name fails with EEXIST, so no item's contents are overwritten.
  auto fd = at(relative).open(O_WRONLY | O_CREAT | O_EXCL, mode, "created", true);
  if (!fd) return fd;
  // The mode asked for, not what the process's umask leaves of it.
  if (::fchmod(fd->get(), mode) != 0) return failFromErrno("created", pathOf(relative), true);
  return fd;
}

Result<void> ItemTree::makeDirectory(std::string_view relative, std::uint32_t mode) const {
  auto location = at(relative);
  auto entry = location.entry("created", true);
  if (!entry) return fail(entry.error());
  // The process's umask still trims `mode` here, unlike in createFile: 0777 under umask 022 gives
  // 0755.
  if (::mkdirat(entry->directory, entry->name.c_str(), mode) != 0) {
    return fail(location.errorFor(errno, "created", true));
  }
  return {};
}

Result<void> ItemTree::makeDirectories(std::string_view relative) const {
  return at(relative).createDirectory(true, true);
}

Result<void> ItemTree::makeSymbolicLink(std::string_view relative,
                                        const std::string& target) const {
  auto location = at(relative);
  auto entry = location.entry("created", true);
  if (!entry) return fail(entry.error());
  // The target is stored as given and not checked, so it may be missing or lie outside the tree;
  // only the place of the link itself is confined.
  if (::symlinkat(target.c_str(), entry->directory, entry->name.c_str()) != 0) {
    return fail(location.errorFor(errno, "created", true));
  }
  return {};
}

Result<void> ItemTree::makeHardLink(std::string_view relative, std::string_view existing) const {
  auto location = at(relative);
  auto entry = location.entry("created", true);
  if (!entry) return fail(entry.error());
  // The existing name is confined like the new one, so neither end can lie outside the tree.
  auto source = at(existing).entry("linked", true);
  if (!source) return fail(source.error());
  // linkat without AT_SYMLINK_FOLLOW names the link itself, never its target.
  if (::linkat(source->directory, source->name.c_str(), entry->directory, entry->name.c_str(), 0) !=
      0) {
    return fail(location.errorFor(errno, "created", true));
  }
  return {};
}

Result<void> ItemTree::setMode(std::string_view relative, std::uint32_t mode) const {
  // fchmod refuses an O_PATH descriptor, so the item is opened for reading, which needs read
  // permission on it.
  auto fd = at(relative).open(O_RDONLY, 0, "changed", true);
  if (!fd) return fail(fd.error());
  if (::fchmod(fd->get(), mode) != 0) return failFromErrno("changed", pathOf(relative), true);
  return {};
}

Result<void> ItemTree::setModified(std::string_view relative, std::int64_t seconds) const {
  auto entry = at(relative).entry("changed", true);
  if (!entry) return fail(entry.error());
  // The first entry is the access time, left as it is by UTIME_OMIT; the second is the
  // modification time, in whole seconds.
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(entry->directory, entry->name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return failFromErrno("changed", pathOf(relative), true);
  }
  return {};
}

Result<void> ItemTree::renameNew(std::string_view from, std::string_view to) const {
  auto source = at(from).entry("moved", true);
  if (!source) return fail(source.error());
  auto destination = at(to);
  auto entry = destination.entry("moved", true);
  if (!entry) return fail(entry.error());
  // RENAME_NOREPLACE makes the check and the move one step: an item at `to` gives EEXIST, and none
  // can slip in between.
  if (::renameat2(source->directory, source->name.c_str(), entry->directory, entry->name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    return fail(destination.errorFor(errno, "moved", true));
  }
  return {};
}

Result<void> ItemTree::exchange(std::string_view a, std::string_view b) const {
  auto first = at(a).entry("moved", true);
  if (!first) return fail(first.error());
  auto second = at(b);
  auto entry = second.entry("moved", true);
  if (!entry) return fail(entry.error());
  // Both names must exist; the swap is atomic, so neither name is missing at any moment.
  if (::renameat2(first->directory, first->name.c_str(), entry->directory, entry->name.c_str(),
                  RENAME_EXCHANGE) != 0) {
    return fail(second.errorFor(errno, "moved", true));
  }
  return {};
}

Result<void> ItemTree::removeAll(std::string_view relative) const {
  auto location = at(relative);
  auto entry = location.entry("removed", true);
  if (!entry) return fail(entry.error());
  // Points into the string held by `entry`, which must outlive every use of it below.
  const char* name = entry->name.c_str();
  // A missing last component counts as removed, so a repeated call succeeds; a link is unlinked
  // without touching its target.
  if (::unlinkat(entry->directory, name, 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR) return fail(location.errorFor(errno, "removed", true));
  int fd = ::openat(entry->directory, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(location.errorFor(errno, "removed", true));
  // Closes the descriptor on every return below; removeChildren only borrows it.
  FileDescriptor owned(fd);
  if (!removeChildren(fd)) return failFromErrno("removed", pathOf(relative), true);
  if (::unlinkat(entry->directory, name, AT_REMOVEDIR) != 0) {
    return fail(location.errorFor(errno, "removed", true));
  }
  return {};
}

}  // namespace mev::platform

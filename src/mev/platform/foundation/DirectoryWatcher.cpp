/*
 * Turns Linux inotify events into change records and lets another thread interrupt the wait for
 * them. `make` opens two non-blocking descriptors, one for inotify and one eventfd. `add` and
 * `remove` set the watches; `wait` polls both descriptors, clears the eventfd, then drains inotify
 * and decodes each buffer. `wake` writes to the eventfd, so the poll returns without any file
 * change.
 */
#include "mev/platform/foundation/DirectoryWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace mev::platform {

namespace {

// IN_ONLYDIR and IN_EXCL_UNLINK are options, not events: the first makes the add fail for anything
// but a directory, the second stops events for children already unlinked but still open.
constexpr std::uint32_t watchedChanges =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::vector<DirectoryWatcher::Change> decoded(const char* bytes, std::size_t length) {
  using Kind = DirectoryWatcher::Kind;
  std::vector<DirectoryWatcher::Change> changes;
  std::size_t at = 0;
  while (at + sizeof(inotify_event) <= length) {
    const auto* event = reinterpret_cast<const inotify_event*>(bytes + at);
    // Records vary in length: a 16-byte header with a name padded to 16 bytes puts the next one at
    // 32.
    at += sizeof(inotify_event) + event->len;
    DirectoryWatcher::Change change;
    change.number = event->wd;
    change.isDirectory = (event->mask & IN_ISDIR) != 0;
    change.cookie = event->cookie;
    if (event->len > 0) change.name = event->name;  // NUL-padded
    const std::uint32_t mask = event->mask;
    // Bits are tested, not the whole value compared, since IN_ISDIR may be set beside the event.
    // Write, attribute and close-after-write events fall through to `modified`.
    if ((mask & IN_Q_OVERFLOW) != 0) {
      change.kind = Kind::overflowed;
    } else if ((mask & IN_IGNORED) != 0 || (mask & IN_UNMOUNT) != 0) {
      change.kind = Kind::ended;
    } else if ((mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
      change.kind = Kind::selfDeleted;
    } else if ((mask & IN_CREATE) != 0) {
      change.kind = Kind::created;
    } else if ((mask & IN_DELETE) != 0) {
      change.kind = Kind::deleted;
    } else if ((mask & IN_MOVED_FROM) != 0) {
      change.kind = Kind::movedFrom;
    } else if ((mask & IN_MOVED_TO) != 0) {
      change.kind = Kind::movedTo;
    } else {
      change.kind = Kind::modified;
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

}  // namespace

Result<std::unique_ptr<DirectoryWatcher>> DirectoryWatcher::make() {
  FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.valid()) return failFromErrno("watched", "");
  FileDescriptor wakeup(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wakeup.valid()) return failFromErrno("watched", "");
  return std::unique_ptr<DirectoryWatcher>(
      new DirectoryWatcher(std::move(inotify), std::move(wakeup)));
}

Result<int> DirectoryWatcher::add(const FileDescriptor& directory, bool& limitReached) {
  limitReached = false;
  // The descriptor's own name in /proc reaches the directory it holds, not a path looked up.
  const std::string name = "/proc/self/fd/" + std::to_string(directory.get());
  int number = ::inotify_add_watch(inotify_.get(), name.c_str(), watchedChanges);
  if (number < 0) {
    // The error made from ENOSPC carries `writeOutOfSpace`, as a full disk does, so this flag is
    // what tells the watch limit apart.
    limitReached = errno == ENOSPC;
    return failFromErrno("watched", "");
  }
  return number;
}

void DirectoryWatcher::remove(int number) {
  (void)::inotify_rm_watch(inotify_.get(), number);
}

Result<std::vector<DirectoryWatcher::Change>> DirectoryWatcher::wait(
    std::optional<std::chrono::milliseconds> timeout) {
  pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wakeup_.get(), POLLIN, 0}};
  int ready = ::poll(fds, 2, timeout ? static_cast<int>(timeout->count()) : -1);
  if (ready < 0) {
    // A signal gives an empty batch, possibly before the timeout has passed.
    if (errno == EINTR) return std::vector<Change>{};
    return failFromErrno("watched", "");
  }
  if ((fds[1].revents & POLLIN) != 0) {
    // Reading resets the counter to zero, so several wakes may end a single wait; left unread, it
    // would make later polls return at once.
    std::uint64_t count = 0;
    (void)!::read(wakeup_.get(), &count, sizeof count);
  }
  std::vector<Change> changes;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
    // The non-blocking read gives -1 with EAGAIN once the queue is empty, which ends the drain.
    if (length <= 0) break;
    auto more = decoded(buffer, static_cast<std::size_t>(length));
    changes.insert(changes.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
  }
  return changes;
}

void DirectoryWatcher::wake() {
  std::uint64_t one = 1;
  (void)!::write(wakeup_.get(), &one, sizeof one);
}

}  // namespace mev::platform

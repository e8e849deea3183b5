#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileDescriptor.h"

namespace mev::platform {

/// One inotify(7) instance: directories watched by descriptor, their changes read in batches.
/// Each directory watched gives a watch number; a change names the number and the child's name.
///
///   auto watcher = DirectoryWatcher::make();
///   int number = *(*watcher)->add(tree.openDirectory("a").value(), limitReached);
///   auto changes = (*watcher)->wait(std::chrono::milliseconds(20));  // what came meanwhile
///
/// A directory is given as an open descriptor (from `ItemTree::openDirectory`), so that what is
/// watched is the directory the containment primitive reached, never a path looked up again.
/// Thread rules: `wait` from one thread at a time; `wake`, `add` and `remove` from any thread.
class DirectoryWatcher {
 public:
  enum class Kind {
    created,
    deleted,
    modified,
    movedFrom,
    movedTo,
    selfDeleted,  // the watched directory itself was removed or moved away
    ended,        // the watch number is no longer in use
    overflowed,   // the kernel's queue overflowed: changes were lost (number -1)
  };
  struct Change {
    int number = -1;
    Kind kind = Kind::modified;
    bool isDirectory = false;
    std::uint32_t cookie = 0;  // pairs a movedFrom with its movedTo
    std::string name;
  };

  static Result<std::unique_ptr<DirectoryWatcher>> make();
  ~DirectoryWatcher() = default;
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  /// Watches the directory; `limitReached` tells that the system's limit of watches stopped it.
  Result<int> add(const FileDescriptor& directory, bool& limitReached);
  void remove(int number);
  /// The changes that came within `timeout` (forever when absent), all that are queued once the
  /// first has come; empty on timeout or after `wake`.
  Result<std::vector<Change>> wait(std::optional<std::chrono::milliseconds> timeout);
  /// Ends a `wait` under way (or the next one) at once.
  void wake();

 private:
  DirectoryWatcher(FileDescriptor inotify, FileDescriptor wakeup)
      : inotify_(std::move(inotify)), wakeup_(std::move(wakeup)) {}

  FileDescriptor inotify_;
  FileDescriptor wakeup_;
};

}  // namespace mev::platform

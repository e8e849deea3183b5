#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "mev/platform/foundation/Data.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileLocation.h"

namespace mev::platform {

/// Replaces a destination only by a complete new item: made beside it under a temporary name,
/// then renamed over it, so that a failure leaves the old one whole and nothing else behind.
/// Thread rules: none; no state.
class AtomicReplacement {
 public:
  /// A fresh name for a temporary item beside `entry`, in the same directory: for a raw entry
  /// (whose name is its whole path) a path in the same directory.
  static std::string temporarySibling(const FileLocation::Entry& entry);

  /// Writes `bytes` as the file at `entry` of `location`: a new file beside it renamed over it.
  /// With `old` (the regular file there now) the new one gets its mode, owner and extended
  /// attributes first.
  static Result<void> writeFile(const FileLocation& location, const FileLocation::Entry& entry,
                                const struct stat* old, Bytes bytes);
  /// The same, with the new file's content written by `fill` into its descriptor.
  static Result<void> writeFile(const FileLocation& location, const FileLocation::Entry& entry,
                                const struct stat* old,
                                const std::function<Result<void>(int fd)>& fill);

  /// Puts `temporary` (an item beside `entry`) in its place. A file there is replaced atomically
  /// by rename(2); a directory put over a file exchanges the two, then the file goes.
  static Result<void> renameOver(const FileLocation::Entry& entry, const std::string& temporary,
                                 bool isDirectory, bool destinationIsFile, const std::string& path,
                                 std::string_view operation);

 private:
  /// Gives `to` the extended attributes of `from` (the backup-exclusion mark among them).
  static void copyExtendedAttributes(int from, int to);
};

}  // namespace mev::platform

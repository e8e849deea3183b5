#pragma once

#include <sys/stat.h>

#include <string>

#include "mev/platform/foundation/Error.h"

namespace mev::platform {

/// Copies an entry of an open directory into another, whatever it is: a file with its bytes
/// (holes kept, the kernel's copy where the file systems offer one), permissions and dates; a
/// symbolic link as a link; a directory level by level on descriptors. Both sides are opened
/// with O_NOFOLLOW, so a link swapped in for either fails the copy instead of being followed.
/// What it made before a failure stays: the caller removes it.
/// Thread rules: none; no state.
class TreeCopy {
 public:
  /// One side of a copy: an entry of an open directory, and its path for messages.
  struct Side {
    int directory;
    std::string name;
    std::string path;
    Side child(const char* childName, int childDirectory) const;
  };

  static Result<void> copy(const Side& from, const Side& to);

 private:
  static Result<void> copyRegularFile(const Side& from, const Side& to, const struct stat& st);
  static Result<void> copySymbolicLink(const Side& from, const Side& to);
  static Result<void> copyDirectory(const Side& from, const Side& to, const struct stat& st);
};

}  // namespace mev::platform

#pragma once

#include <sys/stat.h>

#include <functional>
#include <vector>

#include "mev/platform/foundation/DirectoryEntry.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/URL.h"

namespace mev::platform {

/// The children of the directory a URL names (a link to it followed), opened through its
/// location: hidden entries included, not recursive, in the file system's order; a directory
/// child's URL ends with "/" (a link's never does), and children of a confined URL are confined
/// to the same directory.
/// Thread rules: none; no state.
class DirectoryListing {
 public:
  /// Looks up the child `name` of the open directory `fd`, a link not followed; false when it
  /// cannot (it went away after it was listed).
  using LookUp = std::function<bool(int fd, const char* name, struct statx& attributes)>;

  static Result<std::vector<URL>> urlsOf(const URL& url);
  /// The children with their attributes, each looked up relative to the listed directory. A
  /// large directory's children are looked up on two threads at once.
  static Result<std::vector<DirectoryEntry>> entriesOf(const URL& url, const LookUp& lookUp);
};

}  // namespace mev::platform

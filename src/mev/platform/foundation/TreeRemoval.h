#pragma once

#include <string>

#include "mev/platform/foundation/Error.h"

namespace mev::platform {

/// Removes an entry of an open directory, whatever it is: a file or a link at once, a directory
/// with everything in it, level by level on descriptors. Symbolic links are removed, never
/// followed: each level is opened relative to its parent with O_NOFOLLOW.
/// Thread rules: none; no state.
class TreeRemoval {
 public:
  /// Removes `name` below `parent`; failures are told of `path` (the entry's path, for messages).
  static Result<void> removeEntry(int parent, const std::string& name, const std::string& path);

 private:
  static Result<void> removeTree(int parent, const std::string& name, const std::string& path);
};

}  // namespace mev::platform

#pragma once

#include <string>

#include "mev/platform/foundation/Data.h"
#include "mev/platform/foundation/Error.h"

namespace mev::platform {

/// Writes whole runs of bytes to an open descriptor, in pieces the kernel takes at once.
/// Thread rules: none; no state.
class FileWriter {
 public:
  /// Writes every byte at the descriptor's offset; a failure is told as "saved" of `path`.
  static Result<void> writeAll(int fd, Bytes bytes, const std::string& path);
};

}  // namespace mev::platform

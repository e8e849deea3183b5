#pragma once

#include <optional>

#include "mev/platform/foundation/FileAttributes.h"
#include "mev/platform/foundation/URL.h"

namespace mev::platform {

/// A child of a listed directory: its full URL, as `FileManager::contentsOfDirectory` gives it,
/// and its own attributes (a symbolic link not followed), as `attributesOfItem` gives them, or
/// none when they could not be looked up (the child went away after it was listed).
struct DirectoryEntry {
  URL url;
  std::optional<FileAttributes> attributes;
};

}  // namespace mev::platform

/*
 * Seeks first and looks for the end only after a refusal, so an ordinary read costs a single seek.
 */
#include "mev/MEVFilesystemLib/MEVFILEReadOffset.h"

namespace mev {

platform::Result<void> seekToReadOffset(platform::FileHandle& handle, std::int64_t offset) {
  auto moved = handle.seek(static_cast<std::uint64_t>(offset));
  if (moved) return moved;
  auto end = handle.seekToEnd();
  if (end && static_cast<std::uint64_t>(offset) >= *end) return {};
  return moved;
}

}  // namespace mev

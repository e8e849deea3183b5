#pragma once

#include <cstdint>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileHandle.h"

namespace mev {

/// Moves a reading handle to byte `offset` (greater than 0). An offset past the end of the file
/// leaves the handle at the end even where the file system refuses to seek that far (ext4 refuses
/// offsets above its largest file size), so that such a read is empty instead of failing; any
/// other seek failure is passed on.
///   10-byte file: offset 4 => at 4;  offset 50 => at 10;  offset INT64_MAX => at 10
platform::Result<void> seekToReadOffset(platform::FileHandle& handle, std::int64_t offset);

}  // namespace mev

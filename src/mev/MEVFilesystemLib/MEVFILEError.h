#pragma once

#include "mev/platform/foundation/Error.h"

namespace mev {

/// Marker base of the library's own error types (`MEVFILEDirectoryManagerError`,
/// `MEVFILEFileManagerError`, `MEVFILEChunkPublisherError`). It adds nothing to `ErrorBase`: each
/// error has a fixed English description and compares equal by case and payload. Callers tell the
/// library's errors from platform errors with `AnyError::is<MEVFILEError>()`.
class MEVFILEError : public platform::ErrorBase {};

}  // namespace mev

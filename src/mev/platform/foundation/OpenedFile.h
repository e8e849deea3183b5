#pragma once

#include "mev/platform/foundation/FileDescriptor.h"
#include "mev/platform/foundation/URL.h"

namespace mev::platform {

/// A file the file manager has opened, with the URL it was opened at (which names it in errors
/// and reports; the descriptor, not the URL, is what is read or written).
struct OpenedFile {
  URL url;
  FileDescriptor descriptor;
};

}  // namespace mev::platform

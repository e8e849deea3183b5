#pragma once

#include "mev/MEVFilesystemLib/MEVFILEItemAttributeModel.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// An entry of a directory listing with its attributes.
struct MEVFILEDirectoryItem {
  platform::URL url;
  MEVFILEItemAttributeModel attributes;
};

}  // namespace mev

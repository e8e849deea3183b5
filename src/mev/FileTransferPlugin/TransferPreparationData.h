#pragma once

#include "mev/MEVFileTransferLib/MEVFLTRHttpOptions.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// The checked inputs of one transfer call (see `FileTransferPlugin::validateAndPrepare`).
struct TransferPreparationData {
  /// The remote URL, from "url".
  platform::URL serverURL;
  /// The local file, from "path"; the transfer library insists on a file URL.
  platform::URL fileURL;
  /// Whether "progress" events are sent.
  bool shouldTrackProgress;
  MEVFLTRHttpOptions httpOptions;
};

}  // namespace mev

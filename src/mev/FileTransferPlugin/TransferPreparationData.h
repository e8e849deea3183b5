#pragma once

#include <vector>

#include "mev/MEVFileTransferLib/MEVFLTRHttpOptions.h"
#include "mev/MEVFileTransferLib/MEVFLTRUploadPart.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// The checked inputs of one transfer call (see `FileTransferPlugin::validateAndPrepare`).
struct TransferPreparationData {
  /// The remote URL, from "url".
  platform::URL serverURL;
  /// The local file, from "path" (the first of "files"); the transfer library insists on a file
  /// URL.
  platform::URL fileURL;
  /// Whether "progress" events are sent.
  bool shouldTrackProgress;
  MEVFLTRHttpOptions httpOptions;
  /// The files of an upload of several ("files"), sent in one multipart body; empty otherwise.
  std::vector<MEVFLTRUploadPart> files = {};
};

}  // namespace mev

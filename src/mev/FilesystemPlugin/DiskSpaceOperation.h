#pragma once

#include <memory>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/FilesystemPlugin/BackgroundWorkers.h"
#include "mev/FilesystemPlugin/FilesystemService.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev {

/// The "diskSpace" method: the size of the file system that holds a sandbox directory, or the
/// container when no "directory" is given, in bytes.
///
///   diskSpace {}                         => {"total": …, "free": …, "available": …} of the
///   container diskSpace {directory "CACHE"}        => the same of Library/Caches diskSpace
///   {directory "LIBRARY_NO_CLOUD"} before it exists => 8, file not found
///
/// "directory" takes the vocabulary of the other methods (an unknown word is the documents
/// directory). The look-up runs on a background worker, which settles the call.
class DiskSpaceOperation {
 public:
  static void start(const FilesystemService& service,
                    std::shared_ptr<const platform::FileManager> fileManager,
                    BackgroundWorkers& workers, const std::shared_ptr<PluginCall>& call);
};

}  // namespace mev

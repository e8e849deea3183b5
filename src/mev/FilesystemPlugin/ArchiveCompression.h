#pragma once

#include <memory>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/FilesystemPlugin/ArchiveProgress.h"
#include "mev/FilesystemPlugin/BackgroundWorkers.h"
#include "mev/FilesystemPlugin/FilesystemService.h"
#include "mev/FilesystemPlugin/RunningOperations.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev {

/// The "compress" method: a file or a directory tree packed under its own name into a new
/// archive "to".
///
///   compress {path "photos", directory "DOCUMENTS", to "photos.zip", format "zip"}
///       => {"entries": 3, "bytes": 1234}   (entries "photos/", "photos/a.jpg", "photos/l")
///   a "format" other than "zip", "tar", "tar.gz", "tar.zst" => 5;  "to" exists => 20
///
/// The tree is walked below its descriptor, links stored as links and never followed, devices
/// and FIFOs passed over. The archive is written into a temporary file beside "to" and renamed
/// into place when complete; "overwrite" replaces an existing "to" only then. Runs on a
/// background worker, which settles the call; progress and cancel as for "extract".
class ArchiveCompression {
 public:
  static void start(const FilesystemService& service,
                    std::shared_ptr<const platform::FileManager> fileManager,
                    BackgroundWorkers& workers, RunningOperations& operations,
                    ArchiveProgress::Emit emit, const std::shared_ptr<PluginCall>& call);
};

}  // namespace mev

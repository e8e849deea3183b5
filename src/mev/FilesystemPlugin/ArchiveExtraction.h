#pragma once

#include <cstdint>
#include <memory>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/FilesystemPlugin/ArchiveProgress.h"
#include "mev/FilesystemPlugin/BackgroundWorkers.h"
#include "mev/FilesystemPlugin/FilesystemService.h"
#include "mev/FilesystemPlugin/RunningOperations.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev {

/// The "extract" method: a zip or (compressed) tar archive unpacked into the directory "to".
///
///   extract {path "a.zip", directory "DOCUMENTS", to "out"} => {"entries": 3, "bytes": 12}
///   an entry "../x"            => 18 with {"entry": "../x"}, nothing created
///   more than "maxBytes" (or 1,000 times the archive's size) unpacked => 19, nothing left
///   "to" exists, no "overwrite" => 20, before the archive is read
///   a damaged archive          => 13 with the library's message, nothing left
///   "cancel" {id}              => 21, nothing left
///
/// Options are read on the bridge's calling thread; the rest runs on a background worker, which
/// settles the call. A first pass over the headers checks every entry and the announced size
/// before anything is made; the second writes into a temporary directory beside "to", every item
/// through the tree's descriptor and never through a link, and puts it in place only when
/// complete (with "overwrite", in place of the old "to", which is removed after). Device files,
/// FIFOs and sockets are passed over.
class ArchiveExtraction {
 public:
  static constexpr std::int64_t defaultMaxBytes = std::int64_t{4} << 30;
  /// The unpacked size may not pass this many times the archive's own.
  static constexpr std::uint64_t maxExpansion = 1000;

  static void start(const FilesystemService& service,
                    std::shared_ptr<const platform::FileManager> fileManager,
                    BackgroundWorkers& workers, RunningOperations& operations,
                    ArchiveProgress::Emit emit, const std::shared_ptr<PluginCall>& call);
};

}  // namespace mev

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/FilesystemPlugin/BackgroundWorkers.h"
#include "mev/FilesystemPlugin/FilesystemService.h"
#include "mev/platform/foundation/Digest.h"
#include "mev/platform/foundation/FileHandle.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev {

/// The "hash" method: the digest of a whole file, read in blocks of `blockSize` on a background
/// worker, so that memory stays at one block whatever the file's size.
///
///   hash {path "a.txt", directory "DOCUMENTS"}            => {"hash": "e3b0c442…", "size": 0}
///   hash {path "a.txt", directory "DOCUMENTS", algorithm "md5"} => {"hash": "d41d8cd9…", …}
///   hash {path "a.txt", algorithm "crc32"}                 => 5, invalid input
///
/// Options are read on the bridge's calling thread; resolution, the checks of "readFile" for the
/// same case (a missing file is code 8, a directory code 13) and the reading run on the worker,
/// which settles the call. A hash under way when the workers stop (the window has ended) is
/// rejected at the next block.
class FileHashOperation {
 public:
  static constexpr std::size_t blockSize = std::size_t{1} << 20;

  /// The digest of a file and the number of bytes it covers.
  struct FileDigest {
    std::string hex;
    std::uint64_t size = 0;
  };

  static void start(const FilesystemService& service,
                    std::shared_ptr<const platform::FileManager> fileManager,
                    BackgroundWorkers& workers, const std::shared_ptr<PluginCall>& call);

  /// Every byte from the handle's position to the end, through a digest of `algorithm`; fails
  /// with the read's error, or when `workers` begin to stop.
  static platform::Result<FileDigest> digest(platform::FileHandle& file,
                                             platform::Digest::Algorithm algorithm,
                                             const BackgroundWorkers& workers);
};

}  // namespace mev

#pragma once

#include <atomic>
#include <cstdint>

#include "mev/platform/foundation/Digest.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileDescriptor.h"

namespace mev::platform::net {

/// The digest of the bytes a resumed download keeps from before, read in slices so that no one
/// job holds a thread for long: a task pauses its transfer, posts one slice after another to its
/// engine's callback pool and goes on once the digest is done.
///
///   KeptBytesDigest kept(std::move(reader), Digest(Digest::Algorithm::sha256));
///   while (!*kept.digestSlice()) {}   // each call reads at most `sliceBytes`
///   Digest digest = kept.takeDigest();   // ready for the bytes that follow
///
/// The descriptor is its own (a duplicate), so the file may be closed meanwhile by its writer.
/// `stop` (from any thread) makes the next slice fail with `URLErrorCode::cancelled`.
/// Thread rules: `digestSlice` and `takeDigest` by one thread at a time; `stop` from any.
class KeptBytesDigest {
 public:
  static constexpr std::int64_t sliceBytes = 8 << 20;
  static constexpr std::size_t blockBytes = 1 << 20;

  KeptBytesDigest(FileDescriptor reader, Digest digest);

  /// Adds the next slice of the file from its start; true once its end has been read. Fails
  /// with `cannotWriteToFile` when it cannot be read, `cancelled` once stopped; cancellation is
  /// checked before every block (1 MiB) of each slice.
  Result<bool> digestSlice();
  Digest takeDigest();
  void stop() { stopped_ = true; }
  bool isStopped() const { return stopped_; }

 private:
  FileDescriptor reader_;
  Digest digest_;
  std::int64_t offset_ = 0;
  std::atomic<bool> stopped_{false};
};

}  // namespace mev::platform::net

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mev/platform/foundation/Digest.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/net/ByteRangeTarget.h"
#include "mev/platform/net/DownloadTaskOptions.h"
#include "mev/platform/net/HTTPURLResponse.h"
#include "mev/platform/net/KeptBytesDigest.h"
#include "mev/platform/net/TemporaryDownloadFile.h"

namespace mev::platform::net {

/// Where a download task's body goes: a fresh temporary file that the file manager creates, or,
/// for a success answer when the task's options say so, the resumable file they open, with the
/// body's digest computed as it arrives.
///
///   DownloadSink sink(fileManager, options);
///   sink.open();                          // the fresh temporary file
///   sink.selectBody(response)             // a success: maybe the resumable file, digested
///   sink.write(bytes, n);  sink.flush()   => the bytes of a progress step
///   sink.finish()                         // closed; `file()` is where the body is
///
/// Thread rules: one thread at a time (the transfer loop's).
class DownloadSink {
 public:
  DownloadSink(std::shared_ptr<const FileManager> fileManager, DownloadTaskOptions options);

  /// Creates the fresh temporary file; fails with `cannotCreateFile`.
  Result<void> open();
  /// The final response's header fields have come: a success body goes to the resumable file
  /// when there is one (appended after a 206) and is digested when asked. After a 206 with a
  /// digest, the bytes kept from before must be digested first: they are returned, to be read
  /// off the transfer thread and handed back to `keptBytesDigested`.
  Result<std::shared_ptr<KeptBytesDigest>> selectBody(const HTTPURLResponse& response);
  /// The digest of the kept bytes, ready for the bytes that follow.
  void keptBytesDigested(Digest digest) { digest_.emplace(std::move(digest)); }

  /// Writes the bytes (and digests them), or fails with `cannotWriteToFile`: the bytes taken,
  /// fewer than `count` only once a range target is filled.
  Result<std::size_t> write(const std::uint8_t* bytes, std::size_t count);
  bool isFlushDue() const;
  /// Ends a progress step.
  Result<void> flush();
  std::int64_t totalBytes() const { return range_ ? rangeBytes_ : file_->totalBytes(); }
  /// The body goes to a range target, which has all it takes.
  bool isRangeFilled() const { return range_ && range_->isFilled(); }
  /// Drops what was written (the body of a redirect that is followed).
  Result<void> restart() { return file_->truncate(); }
  /// Closes the file, which stays for its reader.
  Result<void> finishWriting() { return file_->finishWriting(); }
  /// Drops the file (a failed download leaves no temporary file behind).
  void discard();
  /// The digest of the success body, when one was asked for.
  std::optional<std::string> finishDigest();
  /// The file the body went to; held by the jobs that hand it to the delegate.
  const std::shared_ptr<TemporaryDownloadFile>& file() const { return file_; }

 private:
  const std::shared_ptr<const FileManager> fileManager_;
  const DownloadTaskOptions options_;
  std::shared_ptr<TemporaryDownloadFile> file_;
  std::optional<Digest> digest_;
  // A body that goes to a range target, and its progress steps.
  std::shared_ptr<ByteRangeTarget> range_;
  std::int64_t rangeBytes_ = 0;
  std::int64_t rangeStepped_ = 0;
  std::chrono::steady_clock::time_point rangeFlushed_;
};

}  // namespace mev::platform::net

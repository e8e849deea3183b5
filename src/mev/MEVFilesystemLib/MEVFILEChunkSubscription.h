#pragma once

#include <cstdint>
#include <memory>

#include "mev/MEVFilesystemLib/MEVFILEEncoding.h"
#include "mev/MEVFilesystemLib/MEVFILEEncodingValueMapper.h"
#include "mev/platform/foundation/FileHandle.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/streams/Completion.h"
#include "mev/platform/streams/Subscriber.h"
#include "mev/platform/streams/Subscription.h"

namespace mev {

/// One subscriber's pass over a chunk publisher's range. The file is opened when the subscription
/// is made (an opening failure shows as notAbleToReadFile at the first request). `request` reads,
/// decodes and delivers the pieces one after another until the range or the file ends, a failure
/// completes the stream, or the subscription is cancelled; any demand other than none runs the
/// whole range. Memory holds one piece at a time.
///
///   10-byte file, chunkSize 4              => 4, 4, 2 bytes, then finished
///   offset 2, length 5, chunkSize 4        => bytes 2..5, byte 6, then finished
///   request(Demand::none())                => nothing read, nothing delivered
///
/// The handle is closed by `cancel` or when the subscription is released, not at completion.
/// Thread rules: one thread at a time; values and the completion arrive on the requesting thread.
class MEVFILEChunkSubscription final
    : public platform::streams::Subscription,
      public std::enable_shared_from_this<MEVFILEChunkSubscription> {
 public:
  using Subscriber = platform::streams::Subscriber<MEVFILEEncodingValueMapper>;

  /// Reads through `fileHandle`; null when the file could not be opened.
  MEVFILEChunkSubscription(std::unique_ptr<platform::FileHandle> fileHandle, std::int64_t chunkSize,
                           MEVFILEEncoding encoding, std::int64_t offset, std::int64_t length,
                           std::shared_ptr<Subscriber> subscriber);
  ~MEVFILEChunkSubscription() override;

  void request(platform::streams::Demand demand) override;
  /// Closes the file handle; nothing is delivered afterwards.
  void cancel() override;

  /// True once a completion went out through the completing step.
  bool isCompleted() const { return isCompleted_; }
  /// True while the file handle is present and open.
  bool hasOpenFileHandle() const { return fileHandle_ && fileHandle_->isOpen(); }

 private:
  void readPieces(platform::streams::Demand demand);
  platform::Result<MEVFILEEncodingValueMapper> makeValue(platform::Data& piece) const;
  void complete(platform::streams::Completion completion);

  std::unique_ptr<platform::FileHandle> fileHandle_;
  std::int64_t chunkSize_;
  MEVFILEEncoding encoding_;
  std::int64_t offset_;
  std::int64_t length_;
  std::shared_ptr<Subscriber> subscriber_;
  bool isCompleted_ = false;
  bool isCancelled_ = false;
  // One read buffer, reused across pieces that are decoded as text.
  platform::Data buffer_;
};

}  // namespace mev

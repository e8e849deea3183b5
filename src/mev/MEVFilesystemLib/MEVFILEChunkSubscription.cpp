/*
 * Reads a byte range of a file piece by piece and pushes each piece, as bytes or decoded text, to
 * one subscriber. A request seeks to the offset and then loops on the calling thread until the
 * range or file ends, something fails, or the subscriber cancels. The completed and cancelled
 * flags are plain fields, so calls must not overlap across threads.
 */
#include "mev/MEVFilesystemLib/MEVFILEChunkSubscription.h"

#include <algorithm>
#include <limits>

#include "mev/MEVFilesystemLib/MEVFILEChunkPublisherError.h"
#include "mev/MEVFilesystemLib/MEVFILEReadOffset.h"
#include "mev/platform/foundation/TextEncoding.h"

namespace mev {

using platform::streams::Completion;
using platform::streams::Demand;

MEVFILEChunkSubscription::MEVFILEChunkSubscription(std::unique_ptr<platform::FileHandle> fileHandle,
                                                   std::int64_t chunkSize, MEVFILEEncoding encoding,
                                                   std::int64_t offset, std::int64_t length,
                                                   std::shared_ptr<Subscriber> subscriber)
    : fileHandle_(std::move(fileHandle)),
      chunkSize_(chunkSize),
      encoding_(encoding),
      offset_(offset),
      length_(length),
      subscriber_(std::move(subscriber)) {}

MEVFILEChunkSubscription::~MEVFILEChunkSubscription() {
  if (fileHandle_) (void)fileHandle_->close();
}

void MEVFILEChunkSubscription::request(Demand demand) {
  // A cancelled subscription delivers nothing more.
  if (isCancelled_) return;
  // The subscriber may drop its last reference while it receives the completion.
  auto keepAlive = weak_from_this().lock();
  if (!fileHandle_ || isCompleted_) {
    // Sent directly rather than through `complete`, so a file that could not be opened leaves
    // `isCompleted()` false.
    subscriber_->receive(Completion::failure(MEVFILEChunkPublisherError::notAbleToReadFile()));
    return;
  }
  if (offset_ > 0) {
    if (auto moved = seekToReadOffset(*fileHandle_, offset_); !moved) {
      complete(Completion::failure(moved.error()));
      return;
    }
  }
  readPieces(demand);
}

void MEVFILEChunkSubscription::readPieces(Demand demand) {
  // Without a length the largest value stands for no limit, and the pieces are then sized by
  // `chunkSize_` alone.
  std::int64_t remaining = length_ > 0 ? length_ : std::numeric_limits<std::int64_t>::max();
  while (true) {
    // Demand is not counted down: anything but none runs the whole range.
    if (demand.isNone() || isCancelled_) return;
    // With length 5 and chunkSize 4 the sizes are 4, then min(4, 1) = 1, then 0, which ends the
    // loop below. A chunkSize under 1 ends it before any read.
    std::int64_t size = length_ <= 0 ? chunkSize_ : std::min(chunkSize_, remaining);
    if (size < 1) {
      complete(Completion::finished());
      return;
    }
    auto read = fileHandle_->readInto(buffer_, static_cast<std::uint64_t>(size));
    if (!read) {
      complete(Completion::failure(read.error()));
      return;
    }
    // Nothing read means the file has ended, which is a normal finish even when it is shorter than
    // the requested length.
    if (!*read || buffer_.empty()) {
      complete(Completion::finished());
      return;
    }
    // At most `size` bytes were read, so this stays at or above zero.
    remaining -= static_cast<std::int64_t>(buffer_.size());
    auto value = makeValue(buffer_);
    if (!value) {
      complete(Completion::failure(value.error()));
      return;
    }
    (void)subscriber_->receive(std::move(*value));
  }
}

platform::Result<MEVFILEEncodingValueMapper> MEVFILEChunkSubscription::makeValue(
    platform::Data& piece) const {
  auto textEncoding = encoding_.stringEncoding();
  // Bytes move into the value; the next read allocates its own buffer.
  if (!textEncoding) return MEVFILEEncodingValueMapper::byteBuffer(std::move(piece));
  // Each piece is decoded on its own, and one that fails ends the stream with the encoding named
  // in the error.
  auto text = platform::decodeText(piece, platformTextEncoding(*textEncoding));
  if (!text) return platform::fail(MEVFILEChunkPublisherError::cantEncodeData(*textEncoding));
  return MEVFILEEncodingValueMapper::string(*textEncoding, std::move(*text));
}

void MEVFILEChunkSubscription::complete(Completion completion) {
  // Set before delivery, so that a subscriber looking at `isCompleted()` while it receives the end
  // already sees true.
  isCompleted_ = true;
  subscriber_->receive(std::move(completion));
}

// May be called by the subscriber while it receives a piece: the loop checks the flag before its
// next read, so the closed handle is not read.
void MEVFILEChunkSubscription::cancel() {
  isCancelled_ = true;
  if (fileHandle_) (void)fileHandle_->close();
}

}  // namespace mev

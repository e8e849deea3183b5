#pragma once

#include <cstdint>
#include <memory>

#include "mev/MEVFilesystemLib/MEVFILEEncoding.h"
#include "mev/MEVFilesystemLib/MEVFILEEncodingValueMapper.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/streams/Publisher.h"

namespace mev {

/// The pieces of a file's byte range. Nothing is read until a subscriber subscribes; each
/// subscriber gets its own `MEVFILEChunkSubscription` with its own file handle (opened through the
/// file manager when it subscribes) and reads the range
/// from its start. A subscriber that asks for demand while receiving its subscription gets every
/// piece and the completion before `receive` returns, on the subscribing thread.
///
/// Thread rules: the fields never change; a subscription is driven from one thread at a time.
class MEVFILEChunkPublisher final
    : public platform::streams::Publisher<MEVFILEEncodingValueMapper> {
 public:
  MEVFILEChunkPublisher(std::shared_ptr<const platform::FileManager> fileManager, platform::URL url,
                        std::int64_t chunkSize, MEVFILEEncoding encoding, std::int64_t offset,
                        std::int64_t length);

  const std::shared_ptr<const platform::FileManager> fileManager;

  const platform::URL url;
  /// Largest piece in bytes; less than 1 finishes at once.
  const std::int64_t chunkSize;
  const MEVFILEEncoding encoding;
  /// First byte; 0 or less reads from the start.
  const std::int64_t offset;
  /// Bytes in all; 0 or less reads to the end of the file.
  const std::int64_t length;

  void receive(std::shared_ptr<platform::streams::Subscriber<MEVFILEEncodingValueMapper>>
                   subscriber) override;
};

}  // namespace mev

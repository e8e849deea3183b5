/*
 * Opens a file anew for each subscriber and hands the handle, with the range and encoding, to a
 * subscription that does the reading.
 */
#include "mev/MEVFilesystemLib/MEVFILEChunkPublisher.h"

#include "mev/MEVFilesystemLib/MEVFILEChunkSubscription.h"

namespace mev {

MEVFILEChunkPublisher::MEVFILEChunkPublisher(
    std::shared_ptr<const platform::FileManager> fileManager, platform::URL url,
    std::int64_t chunkSize, MEVFILEEncoding encoding, std::int64_t offset, std::int64_t length)
    : fileManager(std::move(fileManager)),
      url(std::move(url)),
      chunkSize(chunkSize),
      encoding(encoding),
      offset(offset),
      length(length) {}

void MEVFILEChunkPublisher::receive(
    std::shared_ptr<platform::streams::Subscriber<MEVFILEEncodingValueMapper>> subscriber) {
  // An opening failure is answered at the first request.
  auto opened = fileManager->fileHandleForReading(url);
  // A failed open becomes a null handle, so the subscriber still gets its subscription first.
  auto subscription = std::make_shared<MEVFILEChunkSubscription>(
      opened ? std::move(*opened) : nullptr, chunkSize, encoding, offset, length, subscriber);
  // The subscriber may request from inside this call, so the subscription is complete and shared
  // by now.
  subscriber->receive(std::static_pointer_cast<platform::streams::Subscription>(subscription));
}

}  // namespace mev

/*
 * Holds a URL, chunk size, encoding and range, and builds a new subscription from them for each
 * subscriber that arrives. The subscriber is handed its subscription before receive returns. The
 * publisher keeps no pointer to it and changes none of its own fields, so several subscribers can
 * be served independently.
 */
#include "mev/MEVFilesystemLib/MEVFILEChunkPublisher.h"

#include "mev/MEVFilesystemLib/MEVFILEChunkSubscription.h"

namespace mev {

MEVFILEChunkPublisher::MEVFILEChunkPublisher(platform::URL url, std::int64_t chunkSize,
                                             MEVFILEEncoding encoding, std::int64_t offset,
                                             std::int64_t length)
    : url(std::move(url)),
      chunkSize(chunkSize),
      encoding(encoding),
      offset(offset),
      length(length) {}

void MEVFILEChunkPublisher::receive(
    std::shared_ptr<platform::streams::Subscriber<MEVFILEEncodingValueMapper>> subscriber) {
  auto subscription = std::make_shared<MEVFILEChunkSubscription>(url, chunkSize, encoding, offset,
                                                                 length, subscriber);
  subscriber->receive(std::static_pointer_cast<platform::streams::Subscription>(subscription));
}

}  // namespace mev

/*
 * Wraps each send in a closure over the base class's own send, then either runs it at once or
 * queues it, depending on whether a subscriber has attached yet. The first `receive` replays the
 * queue in order. One mutex covers the flag, the queue and the delivery itself, so a send from
 * another thread waits for the replay and cannot overtake it.
 */
#include "mev/FileTransferPlugin/HeldBackPublisher.h"

#include <utility>

namespace mev {

void HeldBackPublisher::receive(
    std::shared_ptr<platform::streams::Subscriber<MEVFLTRTransferResult>> subscriber) {
  std::lock_guard lock(mutex_);
  MEVFLTRPublisher::receive(std::move(subscriber));
  if (attached_) return;
  attached_ = true;
  for (auto& send : held_) send();
  held_.clear();
}

void HeldBackPublisher::sendProgress(std::int64_t bytes, std::int64_t totalBytesExpected) {
  sendOrHold([this, bytes, totalBytesExpected] {
    // Names the base version on purpose: the override would lock `mutex_` again, which the thread
    // running this closure already holds.
    MEVFLTRPublisher::sendProgress(bytes, totalBytesExpected);
  });
}

void HeldBackPublisher::sendSuccess(std::int64_t totalBytes, std::int64_t responseCode,
                                    std::optional<std::string> responseBody, Headers headers) {
  sendOrHold([this, totalBytes, responseCode, body = std::move(responseBody),
              headers = std::move(headers)]() mutable {
    MEVFLTRPublisher::sendSuccess(totalBytes, responseCode, std::move(body), std::move(headers));
  });
}

void HeldBackPublisher::sendComplete(MEVFLTRTransferComplete data) {
  sendOrHold([this, data = std::move(data)]() mutable {
    MEVFLTRPublisher::sendComplete(std::move(data));
  });
}

void HeldBackPublisher::sendFailure(const platform::AnyError& error) {
  sendOrHold([this, error] { MEVFLTRPublisher::sendFailure(error); });
}

void HeldBackPublisher::sendOrHold(std::function<void()> send) {
  std::lock_guard lock(mutex_);
  if (attached_) {
    send();
  } else {
    held_.push_back(std::move(send));
  }
}

}  // namespace mev

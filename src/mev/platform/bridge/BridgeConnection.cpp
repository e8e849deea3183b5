/*
 * Counts pending work and closes the channel once, when input has ended and the count is zero,
 * whichever comes last.
 */
#include "mev/platform/bridge/BridgeConnection.h"

namespace mev::platform::bridge {

BridgeConnection::BridgeConnection(std::shared_ptr<MessageChannel> channel)
    : channel_(std::move(channel)) {}

void BridgeConnection::beginWork() {
  std::lock_guard lock(mutex_);
  ++pending_;
}

void BridgeConnection::endWork() {
  std::unique_lock lock(mutex_);
  if (pending_ > 0) --pending_;
  closeIfDone(lock);
}

void BridgeConnection::endOfInput() {
  std::unique_lock lock(mutex_);
  inputEnded_ = true;
  closeIfDone(lock);
}

bool BridgeConnection::isClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void BridgeConnection::closeIfDone(std::unique_lock<std::mutex>& lock) {
  if (!inputEnded_ || pending_ > 0 || closed_) return;
  closed_ = true;
  // Setting the flag first lets one caller through; unlocking keeps the mutex free while the
  // channel closes.
  lock.unlock();
  channel_->close();
}

}  // namespace mev::platform::bridge

/*
 * Keeps a byte count under a mutex, on which senders wait until it falls below the bound or the
 * window closes.
 */
#include "mev/platform/bridge/serve/SendWindow.h"

namespace mev::platform::bridge {

bool SendWindow::enter(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  // Tests the count before adding the message: with a bound of 1000 and 900 queued, 500 bytes
  // still enter and make 1528.
  room_.wait(lock, [this] { return closed_ || queued_ < bound_; });
  if (closed_) return false;
  queued_ += bytes + messageOverhead;
  return true;
}

bool SendWindow::enterWithoutWaiting(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  queued_ += bytes + messageOverhead;
  return true;
}

bool SendWindow::enter(std::size_t bytes, const std::function<bool()>& orReady) {
  std::unique_lock lock(mutex_);
  // `orReady` runs with the mutex held, so it must not call back into this window.
  room_.wait(lock, [&] { return closed_ || queued_ < bound_ || orReady(); });
  if (closed_) return false;
  queued_ += bytes + messageOverhead;
  return true;
}

void SendWindow::leave(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    std::size_t counted = bytes + messageOverhead;
    queued_ -= counted < queued_ ? counted : queued_;
  }
  room_.notify_all();
}

void SendWindow::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  // Wakes every waiter, so that each sees `closed_`.
  room_.notify_all();
}

std::size_t SendWindow::queued() const {
  std::lock_guard lock(mutex_);
  return queued_;
}

}  // namespace mev::platform::bridge

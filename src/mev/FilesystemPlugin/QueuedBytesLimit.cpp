/*
 * Admits calls against a shared byte count in arrival order, running each callback at once or from
 * a later release.
 */
#include "mev/FilesystemPlugin/QueuedBytesLimit.h"

#include <utility>

namespace mev {

void QueuedBytesLimit::acquire(std::uint64_t bytes, std::function<void()> admitted) {
  std::lock_guard lock(mutex_);
  if (!waiting_.empty() || !fits(bytes)) {
    waiting_.push_back({bytes, std::move(admitted)});
    return;
  }
  held_ += bytes;
  admitted();
}

void QueuedBytesLimit::release(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Clamped because the unsigned subtraction would wrap: releasing 10 with 4 held leaves 0.
  held_ = bytes < held_ ? held_ - bytes : 0;
  admitWaiting();
}

void QueuedBytesLimit::admitWaiting() {
  while (!waiting_.empty() && fits(waiting_.front().bytes)) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    held_ += next.bytes;
    next.admitted();
  }
}

}  // namespace mev

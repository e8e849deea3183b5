/*
 * Counts held bytes under a mutex; `acquire` blocks until `release` makes room.
 */
#include "mev/FilesystemPlugin/QueuedBytesLimit.h"

namespace mev {

void QueuedBytesLimit::acquire(std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return held_ == 0 || held_ + bytes <= bound_; });
  held_ += bytes;
}

void QueuedBytesLimit::release(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // Clamped at zero, since an unsigned subtraction would wrap.
    held_ = bytes < held_ ? held_ - bytes : 0;
  }
  room_.notify_all();
}

}  // namespace mev

/*
 * Runs a callback on a thread that waits on a condition variable until the grace is over or the
 * destructor sets the ending flag.
 */
#include "mev/platform/bridge/serve/ExitDeadline.h"

#include <utility>

namespace mev::platform::bridge {

ExitDeadline::~ExitDeadline() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    thread.swap(thread_);
  }
  ended_.notify_all();
  // Joined outside the lock, which the waking thread must retake to see `ending_`.
  if (thread.joinable()) thread.join();
}

void ExitDeadline::arm(std::chrono::milliseconds grace, std::function<void()> expire) {
  std::lock_guard lock(mutex_);
  if (ending_ || thread_.joinable()) return;
  thread_ = std::thread([this, grace, expire = std::move(expire)] {
    std::unique_lock lock(mutex_);
    if (ended_.wait_for(lock, grace, [this] { return ending_; })) return;
    lock.unlock();
    expire();
  });
}

}  // namespace mev::platform::bridge

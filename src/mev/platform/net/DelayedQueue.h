#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "mev/platform/exec/SerialQueue.h"
#include "mev/platform/exec/ThreadPool.h"

namespace mev::platform::net {

/// Jobs run after a delay, one at a time in the order they fall due: the waits between the
/// attempts of transfers, so that no wait holds a thread of its own. A serial queue's delayed
/// jobs (`exec::SerialQueue::after`) on the pool it is given.
///
///   DelayedQueue waits(engine->callbackPool());
///   waits.after(std::chrono::milliseconds(500), [] { ... });   // runs about 0.5 s later
///
/// Destruction drops the jobs not yet due and returns once none is running (from one of its own
/// jobs: at once).
/// Thread rules: `after` may be called from any thread.
class DelayedQueue {
 public:
  explicit DelayedQueue(std::shared_ptr<exec::ThreadPool> pool) : queue_(std::move(pool)) {}
  DelayedQueue(const DelayedQueue&) = delete;
  DelayedQueue& operator=(const DelayedQueue&) = delete;

  void after(std::chrono::milliseconds delay, std::function<void()> job) {
    queue_.after(delay, std::move(job));
  }

 private:
  exec::SerialQueue queue_;
};

}  // namespace mev::platform::net

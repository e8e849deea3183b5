#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace mev::platform::net {

/// Jobs run after a delay, one at a time in the order they fall due, on one thread of the queue's
/// own (started by the first job): the waits between the attempts of transfers, so that no wait
/// holds a thread of its own and every thread is joined by the queue's owner.
///
///   DelayedQueue waits;
///   waits.after(std::chrono::milliseconds(500), [] { ... });   // runs about 0.5 s later
///
/// Destruction drops the jobs not yet due and joins the thread (from one of its own jobs: the
/// thread ends by itself after it).
/// Thread rules: `after` may be called from any thread.
class DelayedQueue {
 public:
  DelayedQueue() = default;
  ~DelayedQueue();
  DelayedQueue(const DelayedQueue&) = delete;
  DelayedQueue& operator=(const DelayedQueue&) = delete;

  void after(std::chrono::milliseconds delay, std::function<void()> job);

 private:
  using Clock = std::chrono::steady_clock;
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    // By deadline, then by the order queued.
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> jobs;
    std::uint64_t queued = 0;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::mutex threadMutex_;
  std::thread thread_;
};

}  // namespace mev::platform::net

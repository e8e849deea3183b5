#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "mev/platform/exec/ThreadPool.h"

namespace mev::platform::exec {

/// Jobs that run one at a time, in the order queued, on the threads of a shared pool (a strand):
/// a queue owns no thread, so a process may hold as many queues as it likes.
///
///   SerialQueue queue(pool);
///   queue.async([] { ... });   // runs after every job queued before it
///   queue.after(std::chrono::milliseconds(500), [] { ... });   // queued about 0.5 s later
///
/// Delayed jobs join the queue in the order they fall due (then in the order they were given).
/// `stop` (and destruction) drops the delayed jobs not yet due and runs the jobs queued, then
/// returns once none is running; later jobs are dropped. When the queue is stopped from one of
/// its own jobs, it returns at once and the queue finishes its jobs on the pool by itself; when
/// it is stopped from another job of the same pool, the stopping thread runs what is queued
/// itself rather than wait for a free thread of the pool; any other thread waits while the pool
/// runs them.
/// Thread rules: every member from any thread.
class SerialQueue {
 public:
  explicit SerialQueue(std::shared_ptr<ThreadPool> pool);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> job);
  void after(std::chrono::milliseconds delay, std::function<void()> job);
  /// Later calls do nothing.
  void stop();
  /// True while one of this queue's jobs runs on the calling thread.
  bool isCurrent() const;

 private:
  using Clock = ThreadPool::Clock;
  struct State {
    // Weak: a drain that outlives the queue must not hold the pool, or the pool's last owner
    // could be one of its own threads, which cannot join itself.
    std::weak_ptr<ThreadPool> pool;
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> delayed;
    std::uint64_t given = 0;
    bool scheduled = false;  // a drain is posted to the pool
    int posting = 0;         // threads holding the pool while they post a drain
    bool running = false;    // a thread is running the queue's jobs
    bool stopping = false;
    bool closed = false;  // stopped and drained: jobs are dropped
  };
  static void schedule(const std::shared_ptr<State>& state, std::unique_lock<std::mutex>& lock);
  static void drain(const std::shared_ptr<State>& state, std::size_t batch);
  static void moveDue(const std::shared_ptr<State>& state);

  const std::shared_ptr<ThreadPool> pool_;
  std::shared_ptr<State> state_;
  std::atomic<bool> stopped_{false};
};

}  // namespace mev::platform::exec

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace mev::platform::exec {

/// A small set of threads that run posted jobs, at once or at a time given. Threads start as jobs
/// need them, up to `maxThreads`, and stay until the pool ends; nothing runs a thread per job.
/// A pool made with an `idleLimit` lets a thread end once it has had nothing to do for that long
/// (it is joined by the pool later), so that a pool sized for bursts goes back to no thread.
/// Jobs due at once run in the order posted; jobs due later run in the order they fall due.
///
///   ThreadPool pool(2);
///   pool.post([] { ... });
///   pool.postAt(ThreadPool::Clock::now() + 500ms, [] { ... });
///
/// Most users do not post here directly but through a `SerialQueue` on the pool.
///
/// `shutdown` (and destruction) drops the jobs not yet due, runs those due, and joins every
/// thread; from then on a job posted runs at once on the posting thread, and one posted for later
/// is dropped, so that nothing waits for a pool that has ended. A pool is ended by its owner, not
/// by one of its own jobs: `shutdown` from one of them joins the other threads and keeps the one
/// that runs it, which ends once the job returns and is joined by the next `shutdown` (or the
/// destruction) from outside the pool.
/// Its owner ends it with `shutdown` before letting go: what holds the pool (an engine, say) may
/// otherwise drop the last reference on one of the pool's own threads.
/// Thread rules: every member from any thread, except destruction: from a thread that is not
/// one of the pool's (its owner's).
class ThreadPool {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ThreadPool(int maxThreads,
                      std::optional<std::chrono::milliseconds> idleLimit = std::nullopt);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void shutdown();

  void post(std::function<void()> job);
  void postAt(Clock::time_point due, std::function<void()> job);

  /// True on one of the pool's threads.
  bool isWorker() const;
  /// The threads started so far and not yet ended for idleness.
  int threadCount() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    // By due time, then by the order posted; jobs due at once are filed under the earliest time.
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> jobs;
    std::uint64_t posted = 0;
    int idle = 0;
    bool stopping = false;
    std::optional<std::chrono::milliseconds> idleLimit;
    // Threads that ended for idleness, left for the pool to join.
    std::vector<std::thread::id> ended;
  };
  static void work(const std::shared_ptr<State>& state);
  // Waits for a job; false once the thread has been idle for the pool's limit.
  static bool awaitWork(State& state, std::unique_lock<std::mutex>& lock);
  void add(Clock::time_point due, std::function<void()> job);
  // Runs, on the calling thread, the jobs no thread took before the pool stopped.
  void runLeftJobs();
  // Joins the threads that ended for idleness. Called with `threadsMutex_` held.
  void joinEnded();

  const int maxThreads_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  mutable std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
};

}  // namespace mev::platform::exec

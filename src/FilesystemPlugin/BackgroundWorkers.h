#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mev {

/// The threads that do the plug-in's disk work off the bridge's calling thread: file handle calls
/// (each handle through a `SerialStrand` of its own) and file hashes. Threads are started as work
/// comes, up to `maxThreads`, and stay for the plug-in's life; a plug-in that never uses them
/// starts none.
///
///   BackgroundWorkers workers(4);
///   workers.post([] { ... });   // runs on one of the workers, in the order posted
///
/// `stop` marks the workers as stopping: long jobs see it through `isStopping` and end early, and
/// jobs that have not begun their disk work skip it. It is the window's end, which may come long
/// before the plug-in goes. Destruction stops the workers, then runs every job already posted,
/// and those the jobs post, before it joins.
/// Thread rules: `post`, `stop` and `isStopping` from any thread; destroy from a thread that is
/// not one of the workers.
class BackgroundWorkers {
 public:
  explicit BackgroundWorkers(std::size_t maxThreads);
  ~BackgroundWorkers();
  BackgroundWorkers(const BackgroundWorkers&) = delete;
  BackgroundWorkers& operator=(const BackgroundWorkers&) = delete;

  void post(std::function<void()> job);
  /// From now on `isStopping` is true; jobs still run.
  void stop() { stopping_.store(true); }
  /// True once `stop` was called or destruction has begun.
  bool isStopping() const { return stopping_.load(); }

 private:
  void run();

  const std::size_t maxThreads_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool joining_ = false;
};

}  // namespace mev

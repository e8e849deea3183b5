#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "mev/platform/exec/SerialQueue.h"
#include "mev/platform/exec/ThreadPool.h"

namespace mev {

/// The plug-in's disk work off the bridge's calling thread: file handle calls (each handle through
/// a serial queue of its own, `makeStrand`) and file hashes, on a small pool of threads. Threads
/// are started as work comes, up to `maxThreads`, and stay for the plug-in's life; a plug-in that
/// never uses them starts none.
///
///   BackgroundWorkers workers(4);
///   workers.post([] { ... });   // runs on one of the workers, in the order posted
///   auto strand = workers.makeStrand();
///   strand->async(read);  strand->async(close);   // close runs after the read has ended
///
/// `stop` marks the workers as stopping: long jobs see it through `isStopping` and end early, and
/// jobs that have not begun their disk work skip it. It is the window's end, which may come long
/// before the plug-in goes. Destruction stops the workers, then runs every job already posted,
/// and those the jobs post, before it joins the threads.
/// Thread rules: `post`, `makeStrand`, `stop` and `isStopping` from any thread; destroy from a
/// thread that is not one of the workers.
class BackgroundWorkers {
 public:
  explicit BackgroundWorkers(std::size_t maxThreads);
  ~BackgroundWorkers();
  BackgroundWorkers(const BackgroundWorkers&) = delete;
  BackgroundWorkers& operator=(const BackgroundWorkers&) = delete;

  void post(std::function<void()> job) { pool_->post(std::move(job)); }
  /// Jobs that run one at a time, in the order queued, on the workers; different strands run in
  /// parallel.
  std::shared_ptr<platform::exec::SerialQueue> makeStrand() const {
    return std::make_shared<platform::exec::SerialQueue>(pool_);
  }
  /// From now on `isStopping` is true; jobs still run.
  void stop() { stopping_.store(true); }
  /// True once `stop` was called or destruction has begun.
  bool isStopping() const { return stopping_.load(); }

 private:
  std::atomic<bool> stopping_{false};
  const std::shared_ptr<platform::exec::ThreadPool> pool_;
};

}  // namespace mev

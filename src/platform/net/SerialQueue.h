#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace mev::platform::net {

/// A serial work queue on a thread of its own: jobs run one at a time, in the order queued.
///
///   SerialQueue q;  q.async([] { ... });  q.async([] { ... });   // second runs after the first
///
/// Destruction runs the jobs already queued, then ends the thread; when the queue is destroyed by
/// one of its own jobs, the thread finishes the remaining jobs and ends by itself.
/// Thread rules: `async` and `isCurrent` may be called from any thread.
class SerialQueue {
 public:
  SerialQueue();
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  /// A job queued once the queue's thread has ended never runs.
  void async(std::function<void()> job);
  /// Runs the jobs already queued and joins the thread (from one of its own jobs: the thread ends
  /// by itself after it). Later calls do nothing.
  void stop();
  /// True on the queue's own thread.
  bool isCurrent() const { return std::this_thread::get_id() == threadId_; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  bool stopped_ = false;
  std::thread thread_;
  std::thread::id threadId_;
};

}  // namespace mev::platform::net

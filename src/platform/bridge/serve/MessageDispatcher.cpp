/*
 * Runs posted jobs in order on one worker thread, which sleeps on a condition variable while the
 * queue is empty. The worker holds its own reference to the queue and none to the dispatcher.
 */
#include "MessageDispatcher.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace mev::platform::bridge {

/// Shared by the dispatcher and its worker, so the worker can outlive a dispatcher destroyed
/// from one of its own jobs.
struct MessageDispatcher::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;

  void run() {
    for (;;) {
      // Declared outside the locked block so that the job is destroyed with the mutex released:
      // destroying it may destroy the dispatcher, whose destructor takes the same mutex.
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return stopping || !jobs.empty(); });
        // Stopping alone does not end the loop; the queue must be empty too, so jobs already
        // posted still run.
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
};

MessageDispatcher::MessageDispatcher() : queue_(std::make_shared<Queue>()) {
  worker_ = std::thread([queue = queue_] { queue->run(); });
}

MessageDispatcher::~MessageDispatcher() {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->ready.notify_all();
  // A thread cannot join itself, so on the worker it is detached and finishes the queue alone.
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

void MessageDispatcher::post(std::function<void()> job) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->jobs.push_back(std::move(job));
  }
  queue_->ready.notify_one();
}

}  // namespace mev::platform::bridge

namespace mev::platform::bridge {

void MessageDispatcher::drain() {
  // On the worker, waiting for the marker job below would block the thread that has to run it.
  if (worker_.get_id() == std::this_thread::get_id()) return;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // Jobs run in order, so once this marker runs all earlier ones are done; later ones are not
  // waited for.
  post([&done] { done.set_value(); });
  finished.wait();
}

}  // namespace mev::platform::bridge

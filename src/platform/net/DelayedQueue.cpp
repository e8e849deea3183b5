/*
 * Runs jobs after a delay, one at a time, on a single thread started when the first job is queued.
 * The thread co-owns the state it shares with callers, so that state can outlive the queue.
 * Destruction drops jobs still waiting.
 */
#include "DelayedQueue.h"

namespace mev::platform::net {

DelayedQueue::~DelayedQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->jobs.clear();
  }
  state_->wake.notify_all();
  std::lock_guard lock(threadMutex_);
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // the thread holds the state and ends after this job
  } else {
    thread_.join();
  }
}

void DelayedQueue::after(std::chrono::milliseconds delay, std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    // The counter breaks ties, so jobs due at the same instant run in the order queued.
    state_->jobs.emplace(std::pair(Clock::now() + delay, ++state_->queued), std::move(job));
  }
  state_->wake.notify_all();
  std::lock_guard lock(threadMutex_);
  if (!thread_.joinable()) thread_ = std::thread([state = state_] { run(state); });
}

void DelayedQueue::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (!state->stopping) {
    if (state->jobs.empty()) {
      state->wake.wait(lock);
      continue;
    }
    auto first = state->jobs.begin();
    if (Clock::now() < first->first.first) {
      // A newly queued earlier job or a stop also ends this wait, so the loop checks again.
      state->wake.wait_until(lock, first->first.first);
      continue;
    }
    auto job = std::move(first->second);
    state->jobs.erase(first);
    lock.unlock();
    job();
    job = nullptr;  // let captured owners go outside the lock
    lock.lock();
  }
}

}  // namespace mev::platform::net

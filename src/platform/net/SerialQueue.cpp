#include "mev/net/SerialQueue.h"

namespace mev::platform::net {

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_] { run(state); });
  threadId_ = thread_.get_id();
}

SerialQueue::~SerialQueue() {
  stop();
}

void SerialQueue::stop() {
  if (stopped_) return;
  stopped_ = true;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // A job that drops the last owner cannot join its own thread; the thread keeps the state alive.
  if (isCurrent()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void SerialQueue::async(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  state_->wake.notify_one();
}

void SerialQueue::run(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
    if (state->jobs.empty()) return;
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // let captured owners go outside the lock
    lock.lock();
  }
}

}  // namespace mev::platform::net

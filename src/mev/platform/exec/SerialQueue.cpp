#include "mev/platform/exec/SerialQueue.h"

#include <limits>

namespace mev::platform::exec {
namespace {

// A queue gives its pool thread back after this many jobs, so that a busy queue does not hold up
// the other queues of a small pool.
constexpr std::size_t jobsPerTurn = 64;
constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

// The queue whose job runs on this thread: a per-thread marker, not shared state.
thread_local const void* runningQueue = nullptr;

}  // namespace

SerialQueue::SerialQueue(std::shared_ptr<ThreadPool> pool)
    : pool_(std::move(pool)), state_(std::make_shared<State>()) {
  state_->pool = pool_;
}

SerialQueue::~SerialQueue() {
  stop();
}

bool SerialQueue::isCurrent() const {
  return runningQueue == state_.get();
}

void SerialQueue::async(std::function<void()> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->closed) return;
  state_->jobs.push_back(std::move(job));
  schedule(state_, lock);
}

void SerialQueue::after(std::chrono::milliseconds delay, std::function<void()> job) {
  const Clock::time_point due = Clock::now() + delay;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->delayed.emplace(std::pair(due, ++state_->given), std::move(job));
  }
  pool_->postAt(due, [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) moveDue(state);
  });
}

void SerialQueue::stop() {
  if (stopped_.exchange(true)) return;
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> notDue;
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  notDue.swap(state_->delayed);
  if (isCurrent()) {
    lock.unlock();
    return;  // the running drain finishes the queue and closes it
  }
  // A thread of the pool may be the one the queue waits for: it runs the jobs itself.
  const bool onPool = pool_->isWorker();
  for (;;) {
    if (!state_->running && state_->jobs.empty() && state_->posting == 0) break;
    if (!state_->running && !state_->jobs.empty() && onPool) {
      lock.unlock();
      drain(state_, unbounded);
      lock.lock();
      continue;
    }
    state_->idle.wait(lock);
  }
  state_->closed = true;
  lock.unlock();
}

// Posts a drain unless one is posted or running. Called with the lock held.
void SerialQueue::schedule(const std::shared_ptr<State>& state,
                           std::unique_lock<std::mutex>& lock) {
  if (state->scheduled || state->running) return;
  auto pool = state->pool.lock();
  if (!pool) {
    // The pool has gone with its owner: the jobs left run here, as on a pool that has ended.
    lock.unlock();
    drain(state, unbounded);
    return;
  }
  state->scheduled = true;
  // Counted until the pool is let go again: the queue's end waits for it, so that this thread
  // (one of the pool's, often) never holds the pool's last reference once its owner has let go.
  ++state->posting;
  lock.unlock();
  pool->post([state] {
    {
      std::lock_guard guard(state->mutex);
      state->scheduled = false;
    }
    drain(state, jobsPerTurn);
  });
  pool.reset();
  lock.lock();
  --state->posting;
  state->idle.notify_all();
}

// Runs up to `batch` jobs on the calling thread, unless another thread is running the queue.
void SerialQueue::drain(const std::shared_ptr<State>& state, std::size_t batch) {
  std::unique_lock lock(state->mutex);
  if (state->running) return;
  state->running = true;
  const void* outer = runningQueue;
  runningQueue = state.get();
  std::size_t ran = 0;
  while (!state->jobs.empty() && ran < batch) {
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // let captured owners go outside the lock
    ++ran;
    lock.lock();
  }
  runningQueue = outer;
  state->running = false;
  if (state->jobs.empty() && state->stopping) state->closed = true;
  state->idle.notify_all();
  if (!state->jobs.empty()) schedule(state, lock);
}

// The delayed jobs due by now join the queue, earliest first.
void SerialQueue::moveDue(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  if (state->closed) return;
  const Clock::time_point now = Clock::now();
  bool moved = false;
  while (!state->delayed.empty() && state->delayed.begin()->first.first <= now) {
    state->jobs.push_back(std::move(state->delayed.begin()->second));
    state->delayed.erase(state->delayed.begin());
    moved = true;
  }
  if (moved) schedule(state, lock);
}

}  // namespace mev::platform::exec

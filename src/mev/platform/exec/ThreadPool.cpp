#include "mev/platform/exec/ThreadPool.h"

#include <algorithm>

namespace mev::platform::exec {

ThreadPool::ThreadPool(int maxThreads, std::optional<std::chrono::milliseconds> idleLimit)
    : maxThreads_(std::max(1, maxThreads)) {
  state_->idleLimit = idleLimit;
}

ThreadPool::~ThreadPool() {
  shutdown();
}

void ThreadPool::shutdown() {
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> notDue;
  std::vector<std::thread> threads;
  {
    // Stopping is set with the threads taken under one lock, so that a thread started by a
    // concurrent `add` is either among those taken or never started.
    std::lock_guard threadsLock(threadsMutex_);
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    auto firstNotDue = state_->jobs.lower_bound({Clock::now(), 0});
    notDue.insert(std::make_move_iterator(firstNotDue),
                  std::make_move_iterator(state_->jobs.end()));
    state_->jobs.erase(firstNotDue, state_->jobs.end());
    state_->ended.clear();  // joined below with the others
    threads.swap(threads_);
  }
  state_->wake.notify_all();
  notDue.clear();  // what they captured goes outside the lock
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      // No thread can join itself: it ends once this job returns, and the owner's own end of
      // the pool joins it.
      std::lock_guard lock(threadsMutex_);
      threads_.push_back(std::move(thread));
    } else {
      thread.join();
    }
  }
  runLeftJobs();
}

void ThreadPool::runLeftJobs() {
  // A job posted just before the pool stopped, whose thread was not started: it is due, so it
  // runs, here.
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->jobs.empty()) return;
      job = std::move(state_->jobs.begin()->second);
      state_->jobs.erase(state_->jobs.begin());
    }
    job();
  }
}

void ThreadPool::post(std::function<void()> job) {
  add(Clock::time_point::min(), std::move(job));
}

void ThreadPool::postAt(Clock::time_point due, std::function<void()> job) {
  add(due, std::move(job));
}

void ThreadPool::add(Clock::time_point due, std::function<void()> job) {
  bool needThread = false;
  bool anyEnded = false;
  {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) {
      lock.unlock();
      if (due == Clock::time_point::min()) job();
      return;
    }
    state_->jobs.emplace(std::pair(due, ++state_->posted), std::move(job));
    needThread = state_->idle == 0;
    anyEnded = !state_->ended.empty();
  }
  state_->wake.notify_one();
  if (!needThread && !anyEnded) return;
  std::lock_guard lock(threadsMutex_);
  {
    // The pool has stopped meanwhile: its threads (or its end) run what is due.
    std::lock_guard stateLock(state_->mutex);
    if (state_->stopping) return;
  }
  joinEnded();
  if (needThread && static_cast<int>(threads_.size()) < maxThreads_) {
    threads_.emplace_back([state = state_] { work(state); });
  }
}

void ThreadPool::joinEnded() {
  std::vector<std::thread::id> ended;
  {
    std::lock_guard lock(state_->mutex);
    ended.swap(state_->ended);
  }
  for (std::thread::id id : ended) {
    auto thread = std::find_if(threads_.begin(), threads_.end(),
                               [id](const std::thread& each) { return each.get_id() == id; });
    if (thread == threads_.end()) continue;
    thread->join();  // it has left its loop: the join waits for its return alone
    threads_.erase(thread);
  }
}

bool ThreadPool::isWorker() const {
  std::lock_guard lock(threadsMutex_);
  return std::any_of(threads_.begin(), threads_.end(), [](const std::thread& thread) {
    return thread.get_id() == std::this_thread::get_id();
  });
}

int ThreadPool::threadCount() const {
  std::lock_guard lock(threadsMutex_);
  std::lock_guard stateLock(state_->mutex);
  return static_cast<int>(threads_.size() - state_->ended.size());
}

void ThreadPool::work(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->jobs.empty()) {
      if (state->stopping) return;
      if (!awaitWork(*state, lock)) {
        state->ended.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    auto first = state->jobs.begin();
    // A copy: the wait lets go of the lock, and another worker may take (and free) this job.
    const Clock::time_point due = first->first.first;
    if (Clock::now() < due) {
      ++state->idle;
      state->wake.wait_until(lock, due);
      --state->idle;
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

bool ThreadPool::awaitWork(State& state, std::unique_lock<std::mutex>& lock) {
  ++state.idle;
  bool woken = true;
  if (state.idleLimit) {
    woken = state.wake.wait_for(lock, *state.idleLimit) == std::cv_status::no_timeout;
  } else {
    state.wake.wait(lock);
  }
  --state.idle;
  // A job posted just as the wait ran out is still this thread's to take.
  return woken || !state.jobs.empty() || state.stopping;
}

}  // namespace mev::platform::exec

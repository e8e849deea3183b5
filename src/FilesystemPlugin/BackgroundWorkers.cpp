#include "mev/FilesystemPlugin/BackgroundWorkers.h"

#include <utility>

namespace mev {

BackgroundWorkers::BackgroundWorkers(std::size_t maxThreads)
    : maxThreads_(maxThreads > 0 ? maxThreads : 1) {}

BackgroundWorkers::~BackgroundWorkers() {
  stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    joining_ = true;
  }
  wake_.notify_all();
  // The threads end once no job is left, jobs posted by jobs included; none is started after.
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

void BackgroundWorkers::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ == 0 && threads_.size() < maxThreads_ && !joining_) {
    threads_.emplace_back([this] { run(); });
  }
  lock.unlock();
  wake_.notify_one();
}

void BackgroundWorkers::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return joining_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // captured owners go outside the lock
    lock.lock();
  }
}

}  // namespace mev

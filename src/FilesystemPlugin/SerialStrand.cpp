/*
 * Queues jobs and has at most one `drain` at a time run them on the workers.
 */
#include "mev/FilesystemPlugin/SerialStrand.h"

#include <utility>

namespace mev {

void SerialStrand::post(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(std::move(job));
  if (scheduled_) return;
  scheduled_ = true;
  lock.unlock();
  workers_.post([self = shared_from_this()] { self->drain(); });
}

void SerialStrand::drain() {
  std::unique_lock lock(mutex_);
  while (!jobs_.empty()) {
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
  // Cleared under the lock that saw the queue empty, so a later `post` schedules a new drain.
  scheduled_ = false;
}

}  // namespace mev

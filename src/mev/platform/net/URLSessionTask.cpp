/*
 * Keeps the state that a task's callers share with its runner: the current request, response and
 * runner pointer sit behind one mutex, and the two flags are atomic. `resume` and `cancel` copy
 * the runner pointer under the mutex and call it after release, so the runner can use the task's
 * locking members without deadlock and stays alive through the call if `clearRunner` comes
 * meanwhile.
 */
#include "mev/platform/net/URLSessionTask.h"

#include "mev/platform/net/TaskRunner.h"

namespace mev::platform::net {

// The copy precedes the move because `originalRequest_` is declared before `currentRequest_`.
URLSessionTask::URLSessionTask(std::uint64_t identifier, URLRequest request)
    : identifier_(identifier), originalRequest_(request), currentRequest_(std::move(request)) {}

URLSessionTask::~URLSessionTask() {
  // A task dropped before `resume` never started its runner, so the runner is abandoned here.
  if (!resumed_.load() && runner_) runner_->abandon();
}

URLRequest URLSessionTask::currentRequest() const {
  std::lock_guard lock(mutex_);
  return currentRequest_;
}

std::shared_ptr<const HTTPURLResponse> URLSessionTask::response() const {
  std::lock_guard lock(mutex_);
  return response_;
}

void URLSessionTask::resume() {
  if (resumed_.exchange(true)) return;
  std::shared_ptr<TaskRunner> runner;
  {
    std::lock_guard lock(mutex_);
    runner = runner_;
  }
  if (runner) TaskRunner::start(std::move(runner));
}

void URLSessionTask::cancel() {
  cancelled_.store(true);
  std::shared_ptr<TaskRunner> runner;
  {
    std::lock_guard lock(mutex_);
    runner = runner_;
  }
  if (runner) runner->cancel();
}

void URLSessionTask::setCurrentRequest(URLRequest request) {
  std::lock_guard lock(mutex_);
  currentRequest_ = std::move(request);
}

void URLSessionTask::setResponse(std::shared_ptr<const HTTPURLResponse> response) {
  std::lock_guard lock(mutex_);
  response_ = std::move(response);
}

void URLSessionTask::setRunner(std::shared_ptr<TaskRunner> runner) {
  std::lock_guard lock(mutex_);
  runner_ = std::move(runner);
}

void URLSessionTask::clearRunner() {
  std::lock_guard lock(mutex_);
  runner_.reset();
}

}  // namespace mev::platform::net

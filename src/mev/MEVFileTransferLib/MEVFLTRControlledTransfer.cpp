#include "mev/MEVFileTransferLib/MEVFLTRControlledTransfer.h"

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRExceptionsMapper.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRRetryPolicy.h"
#include "mev/platform/foundation/Clock.h"

namespace mev {

/// What one attempt publishes, handed to its transfer.
class MEVFLTRControlledTransfer::AttemptPublisher final : public MEVFLTRPublisher {
 public:
  explicit AttemptPublisher(std::shared_ptr<MEVFLTRControlledTransfer> owner)
      : owner_(std::move(owner)) {}

  void sendProgress(std::int64_t bytes, std::int64_t totalBytesExpected) override {
    owner_->attemptProgress(bytes, totalBytesExpected);
  }
  void sendSuccess(std::int64_t totalBytes, std::int64_t responseCode,
                   std::optional<std::string> responseBody, Headers headers) override {
    owner_->attemptSucceeded(totalBytes, responseCode, std::move(responseBody), std::move(headers));
  }
  void sendComplete(MEVFLTRTransferComplete data) override {
    owner_->attemptCompleted(std::move(data));
  }
  bool claimNextTask(const std::shared_ptr<platform::net::URLSessionTask>& task) override {
    return owner_->claimNextTask(task);
  }
  void sendFailure(const platform::AnyError& error) override {
    owner_->attemptFailed(mapErrorToMEVFLTRException(error));
  }
  void sendFailureRetried(const platform::AnyError& error) override {
    owner_->attemptFailed(mapErrorToMEVFLTRException(error), true);
  }
  void onCancel(std::function<void()> stop) override {
    owner_->attemptCancelsWith(std::move(stop));
  }
  bool claimSuccess() override { return owner_->claimSuccess(); }
  void sendStartOver() override { owner_->attemptStartsOver(); }

 private:
  const std::shared_ptr<MEVFLTRControlledTransfer> owner_;
};

MEVFLTRControlledTransfer::MEVFLTRControlledTransfer(
    std::shared_ptr<MEVFLTRPublisher> publisher, MEVFLTRTransferControl::Retry retry,
    std::weak_ptr<platform::net::DelayedQueue> waits, Attempt attempt,
    std::vector<std::int64_t> alsoRetried, Terminate terminate)
    : publisher_(std::move(publisher)),
      retry_(retry),
      waits_(std::move(waits)),
      attempt_(std::move(attempt)),
      alsoRetried_(std::move(alsoRetried)),
      terminate_(std::move(terminate)) {}

void MEVFLTRControlledTransfer::start() {
  startAttempt();
}

bool MEVFLTRControlledTransfer::cancel(bool terminate) {
  std::unique_lock lock(mutex_);
  // A download putting its file into place can no longer be stopped: it will succeed.
  if (ended_ || completing_) return false;
  const bool first = !cancelled_;
  cancelled_ = true;
  if (first && waiting_) {
    // A wait ends the stream now; its job finds the transfer ended when it falls due.
    endCancelled(lock);
  } else if (first) {
    std::shared_ptr<platform::net::URLSessionTask> task = task_;
    std::function<void()> stop = stopAttempt_;
    lock.unlock();
    // The attempt then fails, and its failure ends the stream with the cancel.
    if (task) task->cancel();
    if (stop) stop();
  }
  if (lock.owns_lock()) lock.unlock();
  if (terminate && terminate_) terminate_();
  return true;
}

void MEVFLTRControlledTransfer::attemptCancelsWith(std::function<void()> stop) {
  std::lock_guard lock(mutex_);
  stopAttempt_ = std::move(stop);
}

void MEVFLTRControlledTransfer::startAttempt() {
  std::unique_lock lock(mutex_);
  if (cancelled_) return endCancelled(lock);
  attemptRunning_ = true;
  lock.unlock();
  auto task = attempt_(std::make_shared<AttemptPublisher>(shared_from_this()));
  lock.lock();
  // An attempt that has ended already is not kept (it holds this transfer through its publisher).
  if (!attemptRunning_ || !task) return;
  task_ = task;
  if (cancelled_) {
    std::function<void()> stop = stopAttempt_;
    lock.unlock();
    if (task) task->cancel();
    if (stop) stop();
  }
}

void MEVFLTRControlledTransfer::attemptProgress(std::int64_t bytes,
                                                std::int64_t totalBytesExpected) {
  {
    std::lock_guard lock(mutex_);
    // A retry starts over where it cannot resume: what was shown already is not shown again.
    if (retry_.count > 0 && bytes < lastBytes_) return;
    lastBytes_ = bytes;
  }
  publisher_->sendProgress(bytes, totalBytesExpected);
}

bool MEVFLTRControlledTransfer::claimNextTask(
    const std::shared_ptr<platform::net::URLSessionTask>& task) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  task_ = task;
  return true;
}

bool MEVFLTRControlledTransfer::claimSuccess() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  completing_ = true;
  return true;
}

void MEVFLTRControlledTransfer::attemptSucceeded(std::int64_t totalBytes, std::int64_t responseCode,
                                                 std::optional<std::string> responseBody,
                                                 MEVFLTRPublisher::Headers headers) {
  {
    std::unique_lock lock(mutex_);
    attemptRunning_ = false;
    task_.reset();
    stopAttempt_ = nullptr;
    completing_ = false;
    // The cancel was answered true: an answer that came in meanwhile does not count.
    if (cancelled_) return endCancelled(lock);
    ended_ = true;
  }
  publisher_->sendSuccess(totalBytes, responseCode, std::move(responseBody), std::move(headers));
}

void MEVFLTRControlledTransfer::attemptCompleted(MEVFLTRTransferComplete data) {
  {
    std::unique_lock lock(mutex_);
    if (!attemptEnds(lock)) return;
    ended_ = true;
  }
  publisher_->sendComplete(std::move(data));
}

bool MEVFLTRControlledTransfer::attemptEnds(std::unique_lock<std::mutex>& lock) {
  attemptRunning_ = false;
  task_.reset();
  stopAttempt_ = nullptr;
  completing_ = false;
  // The cancel was answered true: an answer that came in meanwhile does not count.
  if (!cancelled_) return true;
  endCancelled(lock);
  return false;
}

void MEVFLTRControlledTransfer::attemptFailed(const MEVFLTRException& failure, bool retried) {
  std::unique_lock lock(mutex_);
  if (!attemptEnds(lock)) return;
  auto wait = retried ? std::nullopt
                      : MEVFLTRRetryPolicy::waitBefore(failure, retriesDone_, retry_,
                                                       platform::wallClockNow(), alsoRetried_);
  if (!wait) {
    ended_ = true;
    lock.unlock();
    publisher_->sendFailure(failure);
    return;
  }
  auto waits = waits_.lock();
  // Without its owner's queue the owner has ended, and its transfers with it.
  if (!waits) return endCancelled(lock);
  ++retriesDone_;
  waiting_ = true;
  auto observer = waitingObserver_;
  lock.unlock();
  if (observer) observer(true);
  waits->after(*wait, [self = shared_from_this()] { self->retryAfterWait(); });
}

void MEVFLTRControlledTransfer::onWaiting(std::function<void(bool waiting)> observer) {
  bool waitsNow = false;
  {
    std::lock_guard lock(mutex_);
    waitingObserver_ = observer;
    waitsNow = waiting_ && !ended_;
  }
  if (waitsNow && observer) observer(true);
}

// Once per transfer, at once and counted as no retry; a second time the answers cannot be trusted.
void MEVFLTRControlledTransfer::attemptStartsOver() {
  std::unique_lock lock(mutex_);
  attemptRunning_ = false;
  task_.reset();
  stopAttempt_ = nullptr;
  if (cancelled_) return endCancelled(lock);
  auto waits = waits_.lock();
  if (startedOver_ || !waits) {
    ended_ = true;
    lock.unlock();
    publisher_->sendFailure(MEVFLTRException::transferError());
    return;
  }
  startedOver_ = true;
  waiting_ = true;
  lock.unlock();
  // From the waits' thread, as a retry: not from the queue of the session that is ending.
  waits->after(std::chrono::milliseconds(0),
               [self = shared_from_this()] { self->retryAfterWait(); });
}

void MEVFLTRControlledTransfer::retryAfterWait() {
  std::function<void(bool)> observer;
  {
    std::unique_lock lock(mutex_);
    waiting_ = false;
    if (cancelled_) return endCancelled(lock);
    observer = waitingObserver_;
  }
  if (observer) observer(false);
  startAttempt();
}

void MEVFLTRControlledTransfer::endCancelled(std::unique_lock<std::mutex>& lock) {
  if (ended_) return;
  ended_ = true;
  lock.unlock();
  publisher_->sendFailure(MEVFLTRException::cancelled());
}

}  // namespace mev

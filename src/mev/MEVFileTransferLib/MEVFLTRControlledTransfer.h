#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/MEVFileTransferLib/MEVFLTRTransferControl.h"
#include "mev/MEVFileTransferLib/Publishers/MEVFLTRPublisher.h"
#include "mev/platform/net/DelayedQueue.h"
#include "mev/platform/net/URLSessionTask.h"

namespace mev {

/// One transfer under its caller's control: its attempts, the waits between them, and `cancel`.
/// Each attempt publishes on a publisher of its own; what reaches the transfer's `publisher` is
/// its progress (never going backwards once a retry may come), and the end of the attempt that
/// succeeds, of the last one, or the cancel.
///
///   auto transfer = std::make_shared<MEVFLTRControlledTransfer>(publisher, retry, waits,
///       [&](std::shared_ptr<MEVFLTRPublisher> attempt) { return startTask(attempt); });
///   transfer->start();
///   transfer->cancel()   => true: the stream ends with `cancelled` (false once it has ended)
///
/// A failure that `MEVFLTRRetryPolicy` retries starts the next attempt after its wait, until
/// `retry.count` retries are done; only the last failure is published.
///
/// An attempt of several requests (a resumable upload) hands each next task to the transfer
/// through its publisher's `claimNextTask`, so that a cancel stops whichever one is running; its
/// attempt function then returns null.
///
/// Thread rules: `start` once, then `cancel` from any thread. Attempts report on their sessions'
/// queues, one attempt at a time; waits run on `waits`, the owner's queue of delayed jobs.
class MEVFLTRControlledTransfer : public std::enable_shared_from_this<MEVFLTRControlledTransfer> {
 public:
  /// Starts one attempt that publishes on `attempt`; gives its running task.
  using Attempt = std::function<std::shared_ptr<platform::net::URLSessionTask>(
      std::shared_ptr<MEVFLTRPublisher> attempt)>;

  /// What a caller's "terminate" does besides the cancel (a resumable upload deletes itself at
  /// its server).
  using Terminate = std::function<void()>;

  /// `alsoRetried`: HTTP statuses retried besides the policy's own (a resumable upload's
  /// checksum failure, 460).
  MEVFLTRControlledTransfer(std::shared_ptr<MEVFLTRPublisher> publisher,
                            MEVFLTRTransferControl::Retry retry,
                            std::weak_ptr<platform::net::DelayedQueue> waits, Attempt attempt,
                            std::vector<std::int64_t> alsoRetried = {},
                            Terminate terminate = nullptr);

  void start();
  /// Stops the transfer at once, whatever it is doing (an attempt, a wait): its stream ends with
  /// `cancelled`. False when the stream has ended already, or a download is putting its file
  /// into place: true always means the stream ends with `cancelled`. With `terminate`, the
  /// transfer's terminate step runs too once the cancel is answered true.
  bool cancel(bool terminate = false);
  /// `observer(true)` when the transfer starts waiting before a retry (at once when it waits
  /// now), `observer(false)` when the retry starts; it runs with no lock held.
  void onWaiting(std::function<void(bool waiting)> observer);

  const std::shared_ptr<MEVFLTRPublisher>& publisher() const { return publisher_; }

 private:
  class AttemptPublisher;

  void startAttempt();
  void attemptProgress(std::int64_t bytes, std::int64_t totalBytesExpected);
  void attemptSucceeded(std::int64_t totalBytes, std::int64_t responseCode,
                        std::optional<std::string> responseBody, MEVFLTRPublisher::Headers headers);
  void attemptFailed(const MEVFLTRException& failure, bool retried = false);
  void attemptCancelsWith(std::function<void()> stop);
  void attemptCompleted(MEVFLTRTransferComplete data);
  bool claimSuccess();
  bool claimNextTask(const std::shared_ptr<platform::net::URLSessionTask>& task);
  /// Marks the attempt ended; false when the cancel is to end the stream instead.
  bool attemptEnds(std::unique_lock<std::mutex>& lock);
  void attemptStartsOver();
  void retryAfterWait();
  /// Ends the stream with the cancel; the lock is given up first.
  void endCancelled(std::unique_lock<std::mutex>& lock);

  const std::shared_ptr<MEVFLTRPublisher> publisher_;
  const MEVFLTRTransferControl::Retry retry_;
  const std::weak_ptr<platform::net::DelayedQueue> waits_;
  const Attempt attempt_;
  const std::vector<std::int64_t> alsoRetried_;
  const Terminate terminate_;

  std::mutex mutex_;
  std::shared_ptr<platform::net::URLSessionTask> task_;  // of the attempt running now
  std::function<void()> stopAttempt_;                    // its other work, when it has some
  bool attemptRunning_ = false;
  bool waiting_ = false;
  std::function<void(bool)> waitingObserver_;  // for the next attempt, after a failure
  bool cancelled_ = false;
  bool ended_ = false;
  bool completing_ = false;   // an attempt is putting its file into place
  bool startedOver_ = false;  // from zero, after an answer that contradicted the kept bytes
  int retriesDone_ = 0;
  std::int64_t lastBytes_ = -1;
};

}  // namespace mev

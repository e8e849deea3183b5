#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mev/MEVFileTransferLib/MEVFLTRTransferResult.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/net/URLSessionTask.h"
#include "mev/platform/streams/PassthroughSubject.h"
#include "mev/platform/streams/Publisher.h"

namespace mev {

/// The result stream of one transfer. The contract that subscribers may rely on:
///  1. `receive(subscriber)` hands the subscriber a subscription through which it states demand;
///  2. each value goes to every subscriber attached at that moment that has demand; nothing is
///     buffered or replayed;
///  3. zero or more `ongoing` values, then one `complete` value and the finished end, or a failure
///     end (always a `MEVFLTRException`); the end comes exactly once;
///  4. after the end, values and ends are ignored; a subscriber attaching later receives the end
///     at once and no values;
///  5. a cancelled subscription receives nothing more, and the transfer goes on.
///
///   auto keep = streams::sink<MEVFLTRTransferResult>(*publisher, onEnd, onValue);
///
/// Thread rules: the send operations are called from the transfer's serial session queue only,
/// where subscribers' handlers then run; subscribing and cancelling work from any thread.
class MEVFLTRPublisher : public platform::streams::Publisher<MEVFLTRTransferResult> {
 public:
  using Headers = std::map<std::string, std::string>;
  using Subject = platform::streams::PassthroughSubject<MEVFLTRTransferResult>;

  MEVFLTRPublisher() = default;

  void receive(
      std::shared_ptr<platform::streams::Subscriber<MEVFLTRTransferResult>> subscriber) override;
  /// Publishes ongoing(bytes, contentLength: totalBytesExpected, lengthComputable: true).
  virtual void sendProgress(std::int64_t bytes, std::int64_t totalBytesExpected);
  /// Publishes complete(...) and then ends the stream as finished.
  virtual void sendSuccess(std::int64_t totalBytes, std::int64_t responseCode,
                           std::optional<std::string> responseBody, Headers headers);
  /// Publishes complete(data) and then ends the stream as finished (the success of a transfer
  /// whose end says more than `sendSuccess` does, such as a resumable upload's URL).
  virtual void sendComplete(MEVFLTRTransferComplete data);
  /// Ends the stream with `mapErrorToMEVFLTRException(error)`.
  virtual void sendFailure(const platform::AnyError& error);
  /// Asked before a download puts its file into place: false when the transfer was cancelled,
  /// and the file must not go there. A transfer under no control is always let finish.
  virtual bool claimSuccess() { return true; }
  /// The answer contradicted what was kept for it: the kept bytes are gone and the download must
  /// start over from zero. A transfer that cannot do that ends with transferError.
  virtual void sendStartOver();
  /// Ends the stream with a failure that its own parts have retried already: a transfer that
  /// retries does not try it again.
  virtual void sendFailureRetried(const platform::AnyError& error) { sendFailure(error); }
  /// What stops the work of this stream beyond the task its attempt gives (a download of many
  /// ranges); a transfer that can be cancelled calls it on `cancel`.
  virtual void onCancel(std::function<void()> /*stop*/) {}
  /// A transfer of several requests goes on with `task`: false when the transfer was cancelled,
  /// and the task must not be resumed. Under no control every task may run.
  virtual bool claimNextTask(const std::shared_ptr<platform::net::URLSessionTask>& /*task*/) {
    return true;
  }

  /// Where the values and the end are sent; subscribers attach to it through `receive`.
  Subject subject;
};

}  // namespace mev

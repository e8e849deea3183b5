#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "mev/MEVFileTransferLib/Publishers/MEVFLTRPublisher.h"

namespace mev {

/// A transfer's result stream that keeps what the transfer publishes until the first subscriber
/// has attached, and then hands it over in order; from then on it is a plain `MEVFLTRPublisher`.
///
/// The manager starts the task before it returns the publisher, so a quick transfer can publish
/// its `complete` value before the plug-in has subscribed. A plain subject drops that value and
/// passes on only the finished end, and the call would never learn its result.
///
///   publisher.sendSuccess(5, 200, std::nullopt, {});   // nobody attached: kept
///   sink(publisher, onEnd, onValue);                   // onValue(complete), then onEnd(finished)
///
/// Thread rules: sends from the transfer's serial queue, `receive` from any thread. Sends and the
/// hand-over are serialised by one lock, under which the subscribers' handlers run; a handler
/// must not subscribe to the same publisher.
class HeldBackPublisher final : public MEVFLTRPublisher {
 public:
  void receive(
      std::shared_ptr<platform::streams::Subscriber<MEVFLTRTransferResult>> subscriber) override;
  void sendProgress(std::int64_t bytes, std::int64_t totalBytesExpected) override;
  void sendSuccess(std::int64_t totalBytes, std::int64_t responseCode,
                   std::optional<std::string> responseBody, Headers headers) override;
  void sendComplete(MEVFLTRTransferComplete data) override;
  void sendFailure(const platform::AnyError& error) override;

 private:
  /// Runs `send` now when a subscriber has attached, else keeps it for the hand-over.
  void sendOrHold(std::function<void()> send);

  std::mutex mutex_;
  bool attached_ = false;
  std::vector<std::function<void()>> held_;
};

}  // namespace mev

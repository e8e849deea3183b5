#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mev/BridgeContract/Bridge.h"
#include "mev/BridgeContract/PluginCall.h"
#include "mev/FileTransferPlugin/Action.h"
#include "mev/FileTransferPlugin/RunningTransfers.h"
#include "mev/FileTransferPlugin/SubscriptionHandles.h"
#include "mev/MEVFileTransferLib/MEVFLTRTransferResult.h"
#include "mev/MEVFileTransferLib/Publishers/MEVFLTRPublisher.h"
#include "mev/platform/streams/Completion.h"

namespace mev {

/// What the handlers of a plug-in's transfers share with it: the progress throttle, the running
/// transfers, the subscription handles and the way to the page's listeners. The handlers hold
/// this and never the plug-in, so that the plug-in's owner ends it, and with it a transfer engine
/// of its own, on the owner's thread: a handler runs on the engine's threads, which cannot join
/// themselves.
///
///   auto handlers = std::make_shared<TransferHandlers>(bridge, "FileTransfer", clock);
///   handlers->subscribe(publisher, handlers->valueHandler(...), handlers->completionHandler(...));
///
/// Thread rules: every member from any thread; the throttle is an atomic, the sets are locked.
class TransferHandlers : public std::enable_shared_from_this<TransferHandlers> {
 public:
  /// Seconds of a monotonic clock.
  using MediaClock = std::function<double()>;
  using ValueHandler = std::function<void(MEVFLTRTransferResult)>;
  using CompletionHandler = std::function<void(platform::streams::Completion)>;

  /// The shortest time between two "progress" events, in seconds.
  static constexpr double progressUpdateInterval = 0.1;

  TransferHandlers(std::weak_ptr<Bridge> bridge, std::string scriptName, MediaClock clock);

  /// Throttled "progress" events for `ongoing` values (when tracked); for the `complete` value a
  /// final event (when tracked, never throttled), the `slot` let go and the call resolved.
  ValueHandler valueHandler(std::shared_ptr<PluginCall> call, Action type, std::string url,
                            std::string path, bool shouldTrackProgress,
                            std::optional<std::string> id,
                            std::optional<RunningTransfers::Slot> slot);
  /// A failure lets the `slot` go and rejects the call through `sendError` with `source` and
  /// `target`; the finished end does nothing more (the `complete` value settled the call).
  CompletionHandler completionHandler(std::shared_ptr<PluginCall> call, std::string source,
                                      std::string target,
                                      std::optional<RunningTransfers::Slot> slot);
  /// Subscribes the two handlers to the transfer's stream and keeps the handle until it ends.
  void subscribe(MEVFLTRPublisher& publisher, ValueHandler onValue, CompletionHandler onEnd);

  RunningTransfers& running() { return running_; }
  const SubscriptionHandles& cancellables() const { return cancellables_; }
  double lastProgressReportTime() const { return lastProgressReportTime_.load(); }

 private:
  /// Whether an `ongoing` value may go out now; claims the throttle window when it may.
  bool claimProgressReport();
  void emitProgress(const std::string& type, const std::string& url, std::int64_t bytes,
                    std::int64_t contentLength, bool lengthComputable,
                    const std::optional<std::string>& id) const;

  const std::weak_ptr<Bridge> bridge_;
  const std::string scriptName_;
  const MediaClock clock_;
  std::atomic<double> lastProgressReportTime_;
  SubscriptionHandles cancellables_;
  RunningTransfers running_;
};

}  // namespace mev

#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "MevAppProcess.h"
#include "TempContainer.h"
#include "mev/BridgeContract/JsValue.h"

namespace mev::testing {

/// `mev-app --stdio` over a container (its working directory), spoken to in calls of the
/// "FileTransfer" plug-in.
class TransferApp {
 public:
  using Clock = std::chrono::steady_clock;

  /// What one call brought: the "progress" events that arrived while it ran (of any call) and
  /// its result, with the times the call was sent and its result read.
  struct Outcome {
    std::vector<nlohmann::json> events;
    nlohmann::json result;
    Clock::time_point sent;
    Clock::time_point settled;

    bool resolved() const { return result.value("success", false); }
    /// The resolved object, or the reject's "error" object.
    const nlohmann::json& data() const;
  };

  explicit TransferApp(const TempContainer& container);

  /// Sends a call; gives its callbackId.
  std::string start(const std::string& method, const JsObject& options);
  /// Reads messages until `callbackId` has its result; results of other calls read on the way
  /// are kept for their own `finish`.
  Outcome finish(const std::string& callbackId);
  Outcome call(const std::string& method, const JsObject& options) {
    return finish(start(method, options));
  }
  /// Every message (events and results) until each of the calls has a result, in order.
  std::vector<nlohmann::json> readUntilSettled(std::set<std::string> callbackIds);
  /// Reads messages until one matches `predicate` and gives it; the others stay for the reads
  /// that follow. Nothing when none comes in time.
  std::optional<nlohmann::json> waitFor(
      const std::function<bool(const nlohmann::json&)>& predicate,
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  /// Ends input; every message still to come until the host exits (with status 0).
  std::vector<nlohmann::json> closeAndDrain();
  /// Kills the host (SIGKILL) and waits for its end, as a crash or a power cut would end it.
  void kill();

  const nlohmann::json& ready() const { return ready_; }

  static nlohmann::json toJson(const JsValue& value);

 private:
  std::optional<nlohmann::json> next();

  MevAppProcess process_;
  std::deque<nlohmann::json> pending_;  // read by `waitFor` on the way
  nlohmann::json ready_;
  std::uint64_t nextId_ = 1;
  std::vector<Clock::time_point> sentAt_;
};

}  // namespace mev::testing

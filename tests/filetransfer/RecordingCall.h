#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mev/BridgeContract/PluginCall.h"

namespace mev::testing {

/// A call that records how it was settled; settled from any thread, waited on with a bound.
class RecordingCall final : public PluginCall {
 public:
  struct Settlement {
    bool resolved = false;
    std::optional<JsObject> data;  // of a resolve, or the data of a reject
    std::string message;
    std::optional<std::string> code;
    bool hasUnderlying = false;
  };

  explicit RecordingCall(std::optional<JsObject> options, std::string methodName = "downloadFile")
      : methodName_(std::move(methodName)), options_(std::move(options)) {}

  const std::string& methodName() const override { return methodName_; }
  const std::optional<JsObject>& options() const override { return options_; }
  bool keepAlive() const override { return false; }
  void setKeepAlive(bool) override {}

  void resolve() override { record({true, std::nullopt, "", std::nullopt, false}); }
  void resolve(JsObject data) override { record({true, std::move(data), "", std::nullopt, false}); }
  void reject(std::string message, std::optional<std::string> code,
              std::optional<platform::AnyError> underlying, std::optional<JsObject> data) override {
    record({false, std::move(data), std::move(message), std::move(code), underlying.has_value()});
  }

  /// Every settlement so far.
  std::vector<Settlement> settlements() const {
    std::lock_guard lock(mutex_);
    return settlements_;
  }
  /// The first settlement, waiting up to ten seconds for it; absent when none came.
  std::optional<Settlement> waitForSettlement() const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !settlements_.empty(); })) {
      return std::nullopt;
    }
    return settlements_.front();
  }

 private:
  void record(Settlement settlement) {
    std::lock_guard lock(mutex_);
    settlements_.push_back(std::move(settlement));
    changed_.notify_all();
  }

  std::string methodName_;
  std::optional<JsObject> options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Settlement> settlements_;
};

}  // namespace mev::testing

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mev/BridgeContract/PluginCall.h"

namespace mev::testing {

/// A call that records every resolve and reject with the keep-alive flag at that moment.
class RecordingCall final : public PluginCall {
 public:
  struct Settlement {
    bool resolved = false;
    bool keepAlive = false;
    std::optional<JsObject> data;  // of a resolve
    std::string message;           // of a reject
    std::optional<std::string> code;
    bool hasUnderlying = false;
    bool hasErrorData = false;
  };

  RecordingCall(std::string methodName, std::optional<JsObject> options)
      : methodName_(std::move(methodName)), options_(std::move(options)) {}

  const std::string& methodName() const override { return methodName_; }
  const std::optional<JsObject>& options() const override { return options_; }
  bool keepAlive() const override { return keepAlive_; }
  void setKeepAlive(bool keepAlive) override { keepAlive_ = keepAlive; }

  void resolve() override { settlements.push_back({true, keepAlive_, std::nullopt, "", {}}); }
  void resolve(JsObject data) override {
    settlements.push_back({true, keepAlive_, std::move(data), "", {}});
  }
  void reject(std::string message, std::optional<std::string> code,
              std::optional<platform::AnyError> underlying, std::optional<JsObject> data) override {
    settlements.push_back({false, keepAlive_, std::nullopt, std::move(message), std::move(code),
                           underlying.has_value(), data.has_value()});
  }

  /// The only settlement; fails the test when there is not exactly one.
  const Settlement& only() const;
  /// The text under "data" of the n-th settlement's object.
  std::string dataText(std::size_t n = 0) const;

  std::vector<Settlement> settlements;

 private:
  std::string methodName_;
  std::optional<JsObject> options_;
  bool keepAlive_ = false;
};

}  // namespace mev::testing

#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mev/BridgeContract/PluginCall.h"
#include "mev/BridgeContract/PluginMethodDescriptor.h"
#include "mev/platform/bridge/BridgeConnection.h"
#include "mev/platform/bridge/ProtocolMessage.h"

namespace mev::platform::bridge {

/// The bridge's `PluginCall`: settles once, writing each result to the client as it happens.
///
/// - A resolve of a "callback" call while keep-alive is true sends a result with
///   "keepAlive":true and leaves the call open; any other resolve, and every reject, is final.
///   (A "promise" call ends with its first resolve, whatever the flag, so "keepAlive":true always
///   means that more results follow.)
/// - Anything after the final result is dropped (reported on standard error in debug builds).
/// - A call released without a final result is rejected then, so that the client and the end of
///   input never wait for it for ever (also reported in debug builds).
///
/// Thread rules: the getters on the bridge's calling thread; `resolve`, `reject` and
/// `setKeepAlive` from any thread (results of one call are written in the order they are made).
class BridgeCall final : public mev::PluginCall {
 public:
  using ReturnType = PluginMethodDescriptor::ReturnType;

  BridgeCall(std::shared_ptr<BridgeConnection> connection, std::string callbackId,
             std::string pluginId, std::string methodName, std::optional<JsObject> options,
             ReturnType returnType);
  ~BridgeCall() override;

  const std::string& callbackId() const { return callbackId_; }
  const std::string& pluginId() const { return pluginId_; }
  const std::string& methodName() const override { return methodName_; }
  const std::optional<JsObject>& options() const override { return options_; }

  bool keepAlive() const override { return keepAlive_.load(); }
  void setKeepAlive(bool keepAlive) override { keepAlive_.store(keepAlive); }

  void resolve() override;
  void resolve(JsObject data) override;
  void resolveWithList(std::string key, JsObjectList list) override;
  void reject(std::string message, std::optional<std::string> code = std::nullopt,
              std::optional<platform::AnyError> underlying = std::nullopt,
              std::optional<JsObject> data = std::nullopt) override;

  /// Whether the final result has been sent.
  bool isSettled() const;

 private:
  void sendResolved(const JsObject* data);
  /// Sends a success written by `write(out, call, keepAlive)`, final unless keep-alive holds.
  void sendSuccess(
      const std::function<void(StreamedMessage&, const ProtocolMessage::CallKey&, bool)>& write);
  void sendRejected(std::string_view message, const std::optional<std::string>& code,
                    const std::optional<platform::AnyError>& underlying,
                    const std::optional<JsObject>& data);
  void reportDropped(const char* what) const;

  std::shared_ptr<BridgeConnection> connection_;
  std::string callbackId_;
  std::string pluginId_;
  std::string methodName_;
  std::optional<JsObject> options_;
  ReturnType returnType_;
  std::atomic<bool> keepAlive_{false};

  mutable std::mutex mutex_;
  bool settled_ = false;
};

}  // namespace mev::platform::bridge

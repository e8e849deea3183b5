#pragma once

#include <optional>
#include <string>

#include "mev/BridgeContract/PluginCall.h"

namespace mev {

/// A call that no page made: the options of a background transfer read back from the journal, so
/// that the transfer is prepared after a restart exactly as its first call was. It settles with no
/// one; a rejection's message and code text are kept, so it also tells what a call's rejection
/// would carry.
///
///   StoredOptionsCall call("downloadFile", {{"url", "http://h/f"}});
///   sendError(call, FileTransferError::cancelled(), ...);  call.rejectionCode()  => "ZT-...-0012"
///
/// Thread rules: one thread at a time.
class StoredOptionsCall final : public PluginCall {
 public:
  StoredOptionsCall(std::string methodName, JsObject options)
      : methodName_(std::move(methodName)), options_(std::move(options)) {}

  const std::string& methodName() const override { return methodName_; }
  const std::optional<JsObject>& options() const override { return options_; }
  bool keepAlive() const override { return false; }
  void setKeepAlive(bool) override {}
  void resolve() override {}
  void resolve(JsObject) override {}
  void reject(std::string message, std::optional<std::string> code,
              std::optional<platform::AnyError>, std::optional<JsObject>) override {
    rejectionMessage_ = std::move(message);
    rejectionCode_ = std::move(code);
  }

  const std::optional<std::string>& rejectionMessage() const { return rejectionMessage_; }
  const std::optional<std::string>& rejectionCode() const { return rejectionCode_; }

 private:
  std::string methodName_;
  std::optional<JsObject> options_;
  std::optional<std::string> rejectionMessage_;
  std::optional<std::string> rejectionCode_;
};

}  // namespace mev

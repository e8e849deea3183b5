/*
 * Funnels the outcomes of a plug-in call through two senders, one for successes and one for
 * rejections, which test and set the settled flag under the same mutex. Construction counts the
 * call as pending work on the connection, and whichever sender settles it ends that work once.
 * Messages go out while the mutex is held, so results from several threads keep one order and none
 * can follow the final one.
 */
#include "mev/platform/bridge/BridgeCall.h"

#include <iostream>

#include "mev/platform/bridge/ProtocolMessage.h"

namespace mev::platform::bridge {

BridgeCall::BridgeCall(std::shared_ptr<BridgeConnection> connection, std::string callbackId,
                       std::string pluginId, std::string methodName,
                       std::optional<JsObject> options, ReturnType returnType)
    : connection_(std::move(connection)),
      callbackId_(std::move(callbackId)),
      pluginId_(std::move(pluginId)),
      methodName_(std::move(methodName)),
      options_(std::move(options)),
      returnType_(returnType) {
  connection_->beginWork();
}

BridgeCall::~BridgeCall() {
  if (isSettled()) return;
  reportDropped("released without a result");
  sendRejected("The call ended without a result.", std::nullopt, std::nullopt, std::nullopt);
}

void BridgeCall::resolve() {
  sendResolved(nullptr);
}

void BridgeCall::resolve(JsObject data) {
  sendResolved(&data);
}

void BridgeCall::reject(std::string message, std::optional<std::string> code,
                        std::optional<platform::AnyError> underlying,
                        std::optional<JsObject> data) {
  sendRejected(message, code, underlying, data);
}

bool BridgeCall::isSettled() const {
  std::lock_guard lock(mutex_);
  return settled_;
}

void BridgeCall::resolveWithList(std::string key, JsObjectList list) {
  sendSuccess([&](StreamedMessage& out, const ProtocolMessage::CallKey& call, bool keepAlive) {
    ProtocolMessage::resolved(out.head, call, keepAlive, key, list);
  });
}

void BridgeCall::sendResolved(const JsObject* data) {
  sendSuccess([&](StreamedMessage& out, const ProtocolMessage::CallKey& call, bool keepAlive) {
    // Null data stops the test before it is dereferenced, so an empty resolve takes the plain form
    // below.
    const std::string* bytesKey =
        data && connection_->carriesBytes() ? ProtocolMessage::bytesMember(*data) : nullptr;
    if (bytesKey) {
      ProtocolMessage::resolvedWithBytes(out, call, keepAlive, *data, *bytesKey);
    } else {
      ProtocolMessage::resolved(out, call, keepAlive, data);
    }
  });
}

void BridgeCall::sendSuccess(
    const std::function<void(StreamedMessage&, const ProtocolMessage::CallKey&, bool)>& write) {
  {
    std::lock_guard lock(mutex_);
    if (settled_) {
      reportDropped("resolved after its end");
      return;
    }
    // The flag is read once, so the keep-alive written into the message and the decision to settle
    // agree even if another thread changes it meanwhile.
    bool final = returnType_ == ReturnType::promise || !keepAlive_.load();
    StreamedMessage message;
    write(message, {callbackId_, pluginId_, methodName_}, !final);
    if (message.hasBody()) {
      connection_->sendStreamed(std::move(message));
    } else {
      connection_->send(std::move(message.head));
    }
    if (!final) return;
    settled_ = true;
  }
  // Ending the work may close the channel, so it comes after the final message has been handed
  // over.
  connection_->endWork();
}

void BridgeCall::sendRejected(std::string_view message, const std::optional<std::string>& code,
                              const std::optional<platform::AnyError>& underlying,
                              const std::optional<JsObject>& data) {
  {
    std::lock_guard lock(mutex_);
    if (settled_) {
      reportDropped("rejected after its end");
      return;
    }
    std::string text;
    // Keep-alive is only passed on to the message here; the call settles whatever its value.
    ProtocolMessage::rejected(text, {callbackId_, pluginId_, methodName_}, keepAlive_.load(),
                              {message, code, underlying, data});
    connection_->send(std::move(text));
    settled_ = true;
  }
  connection_->endWork();
}

void BridgeCall::reportDropped([[maybe_unused]] const char* what) const {
#ifndef NDEBUG
  // Reads only members that stay unchanged after construction, so it works both with the mutex
  // held and without it.
  std::cerr << "mev-app: call " << callbackId_ << " (" << pluginId_ << "." << methodName_ << ") "
            << what << "\n";
#endif
}

}  // namespace mev::platform::bridge

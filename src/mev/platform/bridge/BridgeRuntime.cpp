#include "mev/platform/bridge/BridgeRuntime.h"

#include <exception>
#include <future>

#include "mev/platform/bridge/BridgeCall.h"
#include "mev/platform/bridge/ProtocolMessage.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/ui/UIApplication.h"

namespace mev::platform::bridge {

BridgeRuntime::BridgeRuntime(std::shared_ptr<const FileManager> fileManager,
                             std::vector<PluginRegistration> registrations,
                             std::shared_ptr<const Logger> logger,
                             std::shared_ptr<net::TransferEngine> engine)
    : fileManager_(std::move(fileManager)),
      registrations_(std::move(registrations)),
      config_(std::make_shared<InstanceConfiguration>(std::move(logger), std::move(engine))) {}

BridgeRuntime::~BridgeRuntime() = default;

void BridgeRuntime::attach(std::shared_ptr<MessageChannel> channel,
                           std::weak_ptr<ui::UIScene> scene) {
  if (isAttached() || !channel) return;
  scene_ = std::move(scene);
  loadPlugins();
  auto connection = std::make_shared<BridgeConnection>(channel);
  {
    std::lock_guard lock(mutex_);
    connection_ = connection;
  }
  sendReady();
  std::weak_ptr<BridgeRuntime> weak = weak_from_this();
  channel->setOversizeHandler([weak](std::uint64_t length, std::uint64_t limit) {
    if (auto self = weak.lock()) self->handleOversize(length, limit);
  });
  channel->setBinaryHandler([weak](std::string message, std::shared_ptr<void> room) {
    if (auto self = weak.lock()) self->handleBinary(std::move(message), std::move(room));
  });
  channel->start(
      [weak](std::string line) {
        if (auto self = weak.lock()) self->handleLine(std::move(line));
      },
      [weakConnection = std::weak_ptr(connection), plugins = windowClosedHandlers(channel),
       everyPlugin = std::vector<std::weak_ptr<BridgePlugin>>(plugins_.begin(), plugins_.end())] {
        for (const auto& weakPlugin : everyPlugin) {
          if (auto plugin = weakPlugin.lock()) plugin->onEndOfInput();
        }
        if (auto connection = weakConnection.lock()) connection->endOfInput();
        // The bridge itself may be gone with its scene; plug-ins with work running are not.
        for (const auto& weakPlugin : plugins) {
          if (auto plugin = weakPlugin.lock()) plugin->onWindowClosed();
        }
      });
}

std::vector<std::weak_ptr<BridgePlugin>> BridgeRuntime::windowClosedHandlers(
    const std::shared_ptr<MessageChannel>& channel) const {
  if (!channel->endMeansClientGone()) return {};
  return {plugins_.begin(), plugins_.end()};
}

void BridgeRuntime::loadPlugins() {
  for (const PluginRegistration& registration : registrations_) {
    auto plugin = registration.make(shared_from_this(), registration.pluginId,
                                    registration.pluginName, fileManager_);
    if (!plugin) continue;
    plugin->onLoad();
    plugins_.push_back(std::move(plugin));
  }
}

void BridgeRuntime::sendReady() {
  std::string text;
  ProtocolMessage::ready(text, fileManager_->containerPath(), plugins_);
  connection()->sendWithoutWaiting(std::move(text));
}

void BridgeRuntime::handleLine(std::string line) {
  ++lineNumber_;
  // Shared, not copied: a text that the called method takes held keeps the line for as long.
  auto text = std::make_shared<const std::string>(std::move(line));
  auto message = IncomingMessage::parse(
      text, [this](const std::string& pluginId, const std::string& methodName) {
        return heldTextOption(pluginId, methodName);
      });
  text.reset();  // a long line is no longer needed once parsed, unless a held text keeps it
  if (!message) {
    sendProtocolError(message.error());
  } else if (auto* call = std::get_if<IncomingMessage::Call>(&message->content)) {
    handleCall(std::move(*call));
  } else {
    handleSceneInput(std::move(*message));
  }
}

// A binary message only ever carries bytes to a method that takes them: one that names no
// method is a fault of the client's framing, answered as one, not an "UNIMPLEMENTED" call.
void BridgeRuntime::handleBinary(std::string message, std::shared_ptr<void> room) {
  ++lineNumber_;
  auto parsed = IncomingMessage::parseBinary(std::move(message), std::move(room));
  if (!parsed) return sendProtocolError(parsed.error());
  IncomingMessage::Call& call = *parsed;
  auto target = plugin(call.pluginId);
  bool known = false;
  if (target) {
    for (const auto& descriptor : target->methodTable()) {
      if (descriptor.name == call.methodName) known = true;
    }
  }
  if (!known) {
    return sendProtocolError(
        {"a binary message for an unknown call \"" + call.pluginId + "." + call.methodName + "\"",
         call.callbackId});
  }
  handleCall(std::move(call));
}

void BridgeRuntime::handleOversize(std::uint64_t length, std::uint64_t limit) {
  ++lineNumber_;
  sendProtocolError({"a message of " + std::to_string(length) + " bytes is above the limit of " +
                         std::to_string(limit) + " bytes",
                     std::nullopt});
}

void BridgeRuntime::handleCall(IncomingMessage::Call message) {
  auto target = plugin(message.pluginId);
  const PluginMethodDescriptor* method = nullptr;
  if (target) {
    for (const auto& descriptor : target->methodTable()) {
      if (descriptor.name == message.methodName) method = &descriptor;
    }
  }
  auto call = std::make_shared<BridgeCall>(
      connection(), std::move(message.callbackId), std::move(message.pluginId),
      std::move(message.methodName), std::move(message.options),
      method ? method->returnType : PluginMethodDescriptor::ReturnType::promise);
  if (!target) {
    call->reject("Plugin \"" + call->pluginId() + "\" is not implemented.", "UNIMPLEMENTED");
    return;
  }
  if (!method) {
    call->reject("Method \"" + call->methodName() + "\" is not implemented by plugin \"" +
                     target->scriptName() + "\".",
                 "UNIMPLEMENTED");
    return;
  }
  try {
    if (!target->invoke(call->methodName(), call)) {
      call->reject("Method \"" + call->methodName() + "\" is not implemented by plugin \"" +
                       target->scriptName() + "\".",
                   "UNIMPLEMENTED");
    }
  } catch (const std::exception& error) {
    // A plug-in fault must not take the host down; the client still gets its final message.
    if (!call->isSettled()) call->reject(error.what());
  }
}

void BridgeRuntime::handleSceneInput(IncomingMessage message) {
  auto scene = scene_.lock();
  auto connection = this->connection();
  if (!scene) {
    // No UI behind this bridge: echo straight away, from the calling thread, which may wait.
    std::string text;
    if (auto* open = std::get_if<IncomingMessage::OpenURL>(&message.content)) {
      ProtocolMessage::openURLContexts(text, open->contexts);
    } else if (auto* cont = std::get_if<IncomingMessage::ContinueActivity>(&message.content)) {
      ProtocolMessage::continueUserActivity(text, cont->activity);
    }
    connection->send(std::move(text));
    return;
  }
  // The scene's delegate runs on the main thread; the end of input waits for the echo. The work
  // ends when the task has run or has been dropped by an application that is ending; the calling
  // thread waits for that, so one echo at a time is on its way and the next line is read only
  // once the echo has been sent (or queued without waiting, see `sendOpenURLContexts`).
  auto taken = std::make_shared<std::promise<void>>();
  std::future<void> done = taken->get_future();
  connection->beginWork();
  std::shared_ptr<void> work(nullptr, [connection, taken](void*) {
    taken->set_value();
    connection->endWork();
  });
  std::weak_ptr<ui::UIScene> weakScene = scene;
  scene->application().post([weakScene, work = std::move(work), message = std::move(message)] {
    auto scene = weakScene.lock();
    if (!scene || !scene->delegate()) return;
    if (auto* open = std::get_if<IncomingMessage::OpenURL>(&message.content)) {
      scene->delegate()->openURLContexts(scene, open->contexts);
    } else if (auto* cont = std::get_if<IncomingMessage::ContinueActivity>(&message.content)) {
      scene->delegate()->continueUserActivity(scene, cont->activity);
    }
  });
  done.wait();
}

void BridgeRuntime::sendProtocolError(const IncomingMessage::Fault& fault) {
  std::string text;
  ProtocolMessage::protocolError(text, "line " + std::to_string(lineNumber_) + ": " + fault.message,
                                 fault.callbackId);
  connection()->send(std::move(text));
}

void BridgeRuntime::sendOpenURLContexts(const std::vector<ui::UIOpenURLContext>& contexts) {
  auto connection = this->connection();
  if (!connection) return;
  std::string text;
  ProtocolMessage::openURLContexts(text, contexts);
  connection->sendWithoutWaiting(std::move(text));
}

void BridgeRuntime::sendContinueUserActivity(const ui::NSUserActivity& activity) {
  auto connection = this->connection();
  if (!connection) return;
  std::string text;
  ProtocolMessage::continueUserActivity(text, activity);
  connection->sendWithoutWaiting(std::move(text));
}

void BridgeRuntime::emitEvent(const std::string& pluginId, const std::string& eventName,
                              JsObject data) {
  auto connection = this->connection();
  if (!connection) return;
  std::string text;
  ProtocolMessage::event(text, pluginId, eventName, data);
  connection->send(std::move(text));
}

std::string BridgeRuntime::heldTextOption(const std::string& pluginId,
                                          const std::string& methodName) const {
  auto target = plugin(pluginId);
  if (!target) return {};
  for (const auto& descriptor : target->methodTable()) {
    if (descriptor.name == methodName) return descriptor.heldTextOption;
  }
  return {};
}

std::shared_ptr<BridgePlugin> BridgeRuntime::plugin(const std::string& scriptName) const {
  for (const auto& plugin : plugins_) {
    if (plugin->scriptName() == scriptName) return plugin;
  }
  return nullptr;
}

std::shared_ptr<BridgeConnection> BridgeRuntime::connection() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

}  // namespace mev::platform::bridge

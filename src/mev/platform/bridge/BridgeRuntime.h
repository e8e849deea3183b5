#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mev/BridgeContract/Bridge.h"
#include "mev/BridgeContract/BridgePlugin.h"
#include "mev/platform/bridge/BridgeConnection.h"
#include "mev/platform/bridge/IncomingMessage.h"
#include "mev/platform/bridge/MessageChannel.h"
#include "mev/platform/bridge/PluginRegistry.h"
#include "mev/platform/http/InstanceConfiguration.h"
#include "mev/platform/ui/NSUserActivity.h"
#include "mev/platform/ui/UIOpenURLContext.h"
#include "mev/platform/ui/UIScene.h"

namespace mev::platform::bridge {

/// The bridge of one scene: it owns the plug-ins and speaks the JSON protocol with the scene's
/// client over its channel.
///
/// `attach` constructs every registered plug-in once with (bridge, id, name, file manager), calls
/// `onLoad`, sends the ready line and starts the channel. Each incoming line is then handled on the
/// channel's delivering thread (the bridge's calling thread), one at a time, in order:
///   call           => the plug-in method runs with a `BridgeCall`; unknown plug-in or method =>
///                     rejected with "UNIMPLEMENTED"
///   openUrl, continueActivity => handed to the scene's delegate on the main thread, which
///                     passes them to the scene-event forwarder, which echoes them back; the
///                     calling thread waits until the main thread has taken it, so that a client
///                     that does not read cannot pile echoes up on the main thread
///   anything else  => a protocolError line; the bridge goes on
///   a line above the channel's limit => a protocolError line, the line itself discarded unread
/// At the end of input the bridge takes no more calls and closes the channel once every pending
/// call has had its final message. When the end means the client is gone (a page closed), every
/// plug-in is told through `onWindowClosed`.
///
/// Thread rules: `attach` once, on the main thread; `emitEvent` and the send operations from any
/// thread; the plug-ins' methods run on the calling thread only.
class BridgeRuntime final : public mev::Bridge, public std::enable_shared_from_this<BridgeRuntime> {
 public:
  /// A bridge over the app's file manager (its container goes into the ready line, and every
  /// plug-in is made with it). Its log lines go to `logger` (none without one), and its plug-ins
  /// transfer on `engine`, both through the instance configuration.
  explicit BridgeRuntime(
      std::shared_ptr<const FileManager> fileManager,
      std::vector<PluginRegistration> registrations = PluginRegistry::shared().registrations(),
      std::shared_ptr<const Logger> logger = nullptr,
      std::shared_ptr<net::TransferEngine> engine = nullptr);
  ~BridgeRuntime() override;

  /// Connects the client's channel. `scene` (absent in tests without a UI) receives the client's
  /// scene input.
  void attach(std::shared_ptr<MessageChannel> channel, std::weak_ptr<ui::UIScene> scene = {});
  bool isAttached() const { return connection() != nullptr; }

  /// The loaded plug-ins, in registration order (empty before `attach`).
  const std::vector<std::shared_ptr<BridgePlugin>>& plugins() const { return plugins_; }

  /// Scene events handed over by the scene-event forwarder (on the main thread), echoed to the
  /// client without waiting for room in its queue: the calling thread paces them.
  void sendOpenURLContexts(const std::vector<ui::UIOpenURLContext>& contexts);
  void sendContinueUserActivity(const ui::NSUserActivity& activity);

  std::shared_ptr<InstanceConfiguration> config() const override { return config_; }
  std::shared_ptr<net::TransferEngine> transferEngine() const override {
    return config_->transferEngine();
  }
  void emitEvent(const std::string& pluginId, const std::string& eventName, JsObject data) override;

 private:
  void loadPlugins();
  /// The plug-ins to tell when the channel's end means its window has closed (none otherwise).
  std::vector<std::weak_ptr<BridgePlugin>> windowClosedHandlers(
      const std::shared_ptr<MessageChannel>& channel) const;
  void sendReady();
  void handleLine(std::string line);
  void handleBinary(std::string message, std::shared_ptr<void> room);
  void handleOversize(std::uint64_t length, std::uint64_t limit);
  void handleCall(IncomingMessage::Call call);
  void handleSceneInput(IncomingMessage message);
  void sendProtocolError(const IncomingMessage::Fault& fault);
  std::shared_ptr<BridgePlugin> plugin(const std::string& scriptName) const;
  /// The option of that method that takes its long text held in the line (see
  /// `PluginMethodDescriptor::heldTextOption`); empty for none or an unknown method.
  std::string heldTextOption(const std::string& pluginId, const std::string& methodName) const;
  std::shared_ptr<BridgeConnection> connection() const;

  const std::shared_ptr<const FileManager> fileManager_;
  std::vector<PluginRegistration> registrations_;
  std::vector<std::shared_ptr<BridgePlugin>> plugins_;
  std::shared_ptr<InstanceConfiguration> config_;
  std::weak_ptr<ui::UIScene> scene_;
  std::uint64_t lineNumber_ = 0;

  mutable std::mutex mutex_;
  std::shared_ptr<BridgeConnection> connection_;
};

}  // namespace mev::platform::bridge

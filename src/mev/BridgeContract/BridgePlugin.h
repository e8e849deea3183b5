#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mev/BridgeContract/Bridge.h"
#include "mev/BridgeContract/JsValue.h"
#include "mev/BridgeContract/PluginCall.h"
#include "mev/BridgeContract/PluginMethodDescriptor.h"

namespace mev {

/// Base of every plug-in. The bridge constructs each plug-in once, links itself, calls `onLoad`,
/// and then routes calls to `invoke` by method name.
/// Thread rules: `invoke` and `onLoad` run on the bridge's calling thread; `emitEvent` may be
/// called from any thread.
class BridgePlugin {
 public:
  BridgePlugin() = default;
  BridgePlugin(std::shared_ptr<Bridge> bridge, std::string pluginId, std::string pluginName)
      : bridge_(bridge), pluginId_(std::move(pluginId)), pluginName_(std::move(pluginName)) {}
  virtual ~BridgePlugin() = default;

  BridgePlugin(const BridgePlugin&) = delete;
  BridgePlugin& operator=(const BridgePlugin&) = delete;

  virtual const std::string& registrationId() const = 0;
  /// The JavaScript name.
  virtual const std::string& scriptName() const = 0;
  virtual const std::vector<PluginMethodDescriptor>& methodTable() const = 0;

  /// Called by the bridge after construction.
  virtual void onLoad() {}
  /// Called by the bridge when its window has closed (a page gone; not the end of standard
  /// input, whose host still waits for pending calls). Work done for that window may stop.
  virtual void onWindowClosed() {}
  /// Called by the bridge when its client's input has ended (standard input, or a page gone):
  /// no more calls come, while pending ones are still awaited.
  virtual void onEndOfInput() {}
  /// Called by the application delegate when the application is about to end, while every
  /// plug-in still exists: work that would run on past the plug-in (transfers, downloads) ends
  /// here, its calls settled, before any scene or plug-in goes.
  virtual void onApplicationWillTerminate() {}

  /// Runs the entry point of `methodName` with the call; false when the plug-in has none (the
  /// bridge then rejects the call with "UNIMPLEMENTED").
  virtual bool invoke(const std::string& methodName, const std::shared_ptr<PluginCall>& call) = 0;

  /// Delivers an event to this plug-in's JavaScript listeners; nothing happens without a bridge.
  void emitEvent(const std::string& eventName, JsObject data) const {
    if (auto bridge = bridge_.lock()) bridge->emitEvent(scriptName(), eventName, std::move(data));
  }

  /// The bridge link; absent when the plug-in was made without one or the bridge is gone.
  std::shared_ptr<Bridge> bridge() const { return bridge_.lock(); }
  const std::string& pluginId() const { return pluginId_; }
  const std::string& pluginName() const { return pluginName_; }

 private:
  std::weak_ptr<Bridge> bridge_;
  std::string pluginId_;
  std::string pluginName_;
};

}  // namespace mev

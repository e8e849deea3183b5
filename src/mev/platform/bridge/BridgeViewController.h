#pragma once

#include <memory>
#include <vector>

#include "mev/platform/bridge/BridgeRuntime.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/log/Logger.h"
#include "mev/platform/ui/UIViewController.h"

namespace mev::platform::bridge {

/// The bridge's root view controller: the content of a scene's window. It owns the scene's
/// bridge, made over the app's file manager, logger and transfer engine with the plug-ins it is
/// given (those of the process-wide registry when none are); the scene-event forwarder hands the
/// scene's connection to it. Thread rules: main thread only.
class BridgeViewController : public ui::UIViewController {
 public:
  explicit BridgeViewController(std::shared_ptr<const FileManager> fileManager,
                                std::shared_ptr<const Logger> logger = nullptr,
                                std::shared_ptr<net::TransferEngine> engine = nullptr);
  /// With the plug-ins of the host's own registry.
  BridgeViewController(std::shared_ptr<const FileManager> fileManager,
                       std::vector<PluginRegistration> plugins,
                       std::shared_ptr<const Logger> logger,
                       std::shared_ptr<net::TransferEngine> engine);

  const std::shared_ptr<BridgeRuntime>& bridge() const { return bridge_; }

 private:
  std::shared_ptr<BridgeRuntime> bridge_;
};

}  // namespace mev::platform::bridge

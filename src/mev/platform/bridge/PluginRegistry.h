#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mev/BridgeContract/Bridge.h"
#include "mev/BridgeContract/BridgePlugin.h"
#include "mev/platform/foundation/FileManager.h"

namespace mev::platform::bridge {

/// How the bridge makes one plug-in: its registration id, its JavaScript name, and a factory
/// called with (bridge, id, name, the bridge's file manager).
struct PluginRegistration {
  using Factory = std::function<std::shared_ptr<BridgePlugin>(
      std::shared_ptr<Bridge>, std::string, std::string, std::shared_ptr<const FileManager>)>;
  std::string pluginId;
  std::string pluginName;
  Factory make;
};

/// The plug-ins every bridge constructs, in registration order (the order of the ready line).
/// The app fills the process-wide registry before the application starts:
///   PluginRegistry::shared().add<FilesystemPlugin>("FilesystemPlugin", "Filesystem");
/// which makes each plug-in as Plugin(bridge, id, name, fileManager).
/// A second registration of the same JavaScript name is ignored.
/// Thread rules: safe from any thread.
class PluginRegistry {
 public:
  static PluginRegistry& shared();

  void add(PluginRegistration registration);
  template <class Plugin>
  void add(std::string pluginId, std::string pluginName) {
    add({std::move(pluginId), std::move(pluginName),
         [](std::shared_ptr<Bridge> bridge, std::string id, std::string name,
            std::shared_ptr<const FileManager> fileManager) {
           return std::make_shared<Plugin>(std::move(bridge), std::move(id), std::move(name),
                                           std::move(fileManager));
         }});
  }

  std::vector<PluginRegistration> registrations() const;

 private:
  mutable std::mutex mutex_;
  std::vector<PluginRegistration> registrations_;
};

}  // namespace mev::platform::bridge

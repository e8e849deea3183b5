/*
 * Adds the two plug-ins to a registry, each as a pair of names and a factory. No plug-in is made
 * here: a factory runs later, with the bridge, id, name and file manager it is given, and applies
 * the settings captured at registration before it returns the plug-in.
 */
#include "mev/App/RegisterPlugins.h"

#include "mev/FileTransferPlugin/FileTransferPlugin.h"
#include "mev/FilesystemPlugin/FilesystemPlugin.h"
#include "mev/platform/bridge/PluginRegistry.h"

namespace mev {

void registerPlugins(std::size_t watchBatchLimit) {
  // No background transfers are passed on this path, so the FileTransfer plug-ins made from the
  // process-wide registry get a null pointer.
  registerPlugins(platform::bridge::PluginRegistry::shared(), watchBatchLimit);
}

void registerPlugins(platform::bridge::PluginRegistry& registry, std::size_t watchBatchLimit,
                     std::shared_ptr<BackgroundTransfers> background) {
  registry.add({"FilesystemPlugin", "Filesystem",
                [watchBatchLimit](std::shared_ptr<Bridge> bridge, std::string id, std::string name,
                                  std::shared_ptr<const platform::FileManager> fileManager) {
                  auto plugin = std::make_shared<FilesystemPlugin>(
                      std::move(bridge), std::move(id), std::move(name), std::move(fileManager));
                  // Set before the plug-in is handed out, so its receiver does not see it with
                  // another limit.
                  plugin->setWatchBatchLimit(watchBatchLimit);
                  return plugin;
                }});
  registry.add({"FileTransferPlugin", "FileTransfer",
                [background](std::shared_ptr<Bridge> bridge, std::string id, std::string name,
                             std::shared_ptr<const platform::FileManager> fileManager) {
                  auto plugin = std::make_shared<FileTransferPlugin>(
                      std::move(bridge), std::move(id), std::move(name), std::move(fileManager));
                  plugin->setBackgroundTransfers(background);
                  return plugin;
                }});
}

}  // namespace mev

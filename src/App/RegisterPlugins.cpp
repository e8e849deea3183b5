/*
 * Adds the file system and file transfer plug-ins to a bridge registry, which is the shared one
 * unless the caller passes its own.
 */
#include "RegisterPlugins.h"

#include "mev/FileTransferPlugin/FileTransferPlugin.h"
#include "mev/FilesystemPlugin/FilesystemPlugin.h"
#include "mev/bridge/PluginRegistry.h"

namespace mev {

void registerPlugins() {
  registerPlugins(platform::bridge::PluginRegistry::shared());
}

void registerPlugins(platform::bridge::PluginRegistry& registry) {
  registry.add<FilesystemPlugin>("FilesystemPlugin", "Filesystem");
  registry.add<FileTransferPlugin>("FileTransferPlugin", "FileTransfer");
}

}  // namespace mev

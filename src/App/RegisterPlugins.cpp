#include "RegisterPlugins.h"

#include "mev/FileTransferPlugin/FileTransferPlugin.h"
#include "mev/FilesystemPlugin/FilesystemPlugin.h"
#include "mev/bridge/PluginRegistry.h"

namespace mev {

void registerPlugins() {
  [[maybe_unused]] auto& registry = platform::bridge::PluginRegistry::shared();
  registry.add<FilesystemPlugin>("FilesystemPlugin", "Filesystem");
  registry.add<FileTransferPlugin>("FileTransferPlugin", "FileTransfer");
}

}  // namespace mev

#include "RegisterPlugins.h"

#include "FileTransferPlugin/FileTransferPlugin.h"
#include "FilesystemPlugin/FilesystemPlugin.h"
#include "bridge/PluginRegistry.h"

namespace mev {

void registerPlugins() {
  [[maybe_unused]] auto& registry = platform::bridge::PluginRegistry::shared();
  registry.add<FilesystemPlugin>("FilesystemPlugin", "Filesystem");
  registry.add<FileTransferPlugin>("FileTransferPlugin", "FileTransfer");
}

}  // namespace mev

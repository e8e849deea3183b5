#include "RegisterPlugins.h"

#include "bridge/PluginRegistry.h"

namespace mev {

void registerPlugins() {
  [[maybe_unused]] auto& registry = platform::bridge::PluginRegistry::shared();
  // One line per plug-in, e.g.
  //   registry.add<FilesystemPlugin>("FilesystemPlugin", "Filesystem");
}

}  // namespace mev

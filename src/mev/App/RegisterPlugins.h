#pragma once

#include <cstddef>

#include "mev/FilesystemPlugin/DirectoryWatches.h"
#include "mev/platform/bridge/PluginRegistry.h"

namespace mev {

/// Registers the app's plug-ins with the bridge's plug-in registry, in the order of the ready
/// line. `watchBatchLimit`: the most changes one "fileChange" batch holds before a watch asks
/// its page to list again instead.
void registerPlugins(std::size_t watchBatchLimit = DirectoryWatches::defaultMaxBatchChanges);
/// The same into the host's own registry.
void registerPlugins(platform::bridge::PluginRegistry& registry,
                     std::size_t watchBatchLimit = DirectoryWatches::defaultMaxBatchChanges);

}  // namespace mev

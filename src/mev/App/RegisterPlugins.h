#pragma once

#include <cstddef>

#include <memory>

#include "mev/FileTransferPlugin/BackgroundTransfers.h"
#include "mev/FilesystemPlugin/DirectoryWatches.h"
#include "mev/platform/bridge/PluginRegistry.h"

namespace mev {

/// Registers the app's plug-ins with the bridge's plug-in registry, in the order of the ready
/// line. `watchBatchLimit`: the most changes one "fileChange" batch holds before a watch asks
/// its page to list again instead.
void registerPlugins(std::size_t watchBatchLimit = DirectoryWatches::defaultMaxBatchChanges);
/// The same into the host's own registry. Every "FileTransfer" plug-in hands its background
/// transfers to `background`, the application's (none: such calls are refused).
void registerPlugins(platform::bridge::PluginRegistry& registry,
                     std::size_t watchBatchLimit = DirectoryWatches::defaultMaxBatchChanges,
                     std::shared_ptr<BackgroundTransfers> background = nullptr);

}  // namespace mev

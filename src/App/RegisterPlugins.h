#pragma once

#include "mev/bridge/PluginRegistry.h"

namespace mev {

/// Registers the app's plug-ins with the bridge's plug-in registry, in the order of the ready
/// line.
void registerPlugins();
/// The same into the host's own registry.
void registerPlugins(platform::bridge::PluginRegistry& registry);

}  // namespace mev

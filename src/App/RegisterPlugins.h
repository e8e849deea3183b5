#pragma once

namespace mev {

/// Registers the app's plug-ins with the bridge's plug-in registry, in the order of the ready
/// line.
void registerPlugins();

}  // namespace mev

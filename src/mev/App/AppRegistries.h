#pragma once

#include "mev/platform/bridge/PluginRegistry.h"
#include "mev/platform/bridge/SceneEventForwarder.h"
#include "mev/platform/ui/UIClassRegistry.h"

namespace mev {

/// A host's own registries, in place of the process-wide ones: its classes (the delegates, made
/// by name), its plug-ins and its scene-event forwarder. Each must outlive the application loop.
struct AppRegistries {
  platform::ui::UIClassRegistry& classes;
  const platform::bridge::PluginRegistry& plugins;
  platform::bridge::SceneEventForwarder& forwarder;
};

}  // namespace mev

/*
 * Keeps one mutex-guarded list in which the first registration of a pluginName wins; later ones
 * are silently dropped, and readers get a copy.
 */
#include "mev/platform/bridge/PluginRegistry.h"

#include <algorithm>

namespace mev::platform::bridge {

PluginRegistry& PluginRegistry::shared() {
  static PluginRegistry registry;
  return registry;
}

void PluginRegistry::add(PluginRegistration registration) {
  // Held across search and insert, so two threads cannot both add the same name.
  std::lock_guard lock(mutex_);
  bool known = std::ranges::any_of(registrations_, [&](const PluginRegistration& r) {
    return r.pluginName == registration.pluginName;
  });
  if (!known) registrations_.push_back(std::move(registration));
}

std::vector<PluginRegistration> PluginRegistry::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

}  // namespace mev::platform::bridge

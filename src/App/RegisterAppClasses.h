#pragma once

namespace mev {

/// Registers the app's delegate classes by name, so that the application loop can make them:
/// "AppDelegate" and "SceneDelegate".
void registerAppClasses();

}  // namespace mev

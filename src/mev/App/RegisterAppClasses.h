#pragma once

#include <memory>

#include "mev/App/AppRegistries.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/log/Logger.h"
#include "mev/platform/net/TransferEngine.h"

namespace mev {

/// Registers the app's delegate classes by name, so that the application loop can make them:
/// "AppDelegate" and "SceneDelegate" (each scene's delegate over `fileManager`, `logger` and
/// `engine`, the app's).
void registerAppClasses(std::shared_ptr<const platform::FileManager> fileManager,
                        std::shared_ptr<const platform::Logger> logger,
                        std::shared_ptr<platform::net::TransferEngine> engine = nullptr);

/// The same into the host's own registries, in place of the process-wide ones.
void registerAppClasses(const AppRegistries& registries,
                        std::shared_ptr<const platform::FileManager> fileManager,
                        std::shared_ptr<const platform::Logger> logger,
                        std::shared_ptr<platform::net::TransferEngine> engine);

}  // namespace mev

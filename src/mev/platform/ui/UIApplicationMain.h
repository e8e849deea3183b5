#pragma once

#include <functional>
#include <optional>
#include <string>

#include "mev/platform/ui/UIApplication.h"

namespace mev::platform::ui {

/// Starts the application loop on the calling (main) thread and returns the loop's exit code.
/// `principalClassName` absent or "UIApplication" gives the platform's application class (the
/// only one); `delegateClassName` names the application delegate in the class registry
/// (`UIClassRegistry::shared()` when none is given).
/// `didLaunch` runs on the main thread once the delegate has finished launching: the host
/// starts its transports there and connects their scenes.
///
/// An unknown principal or delegate class is a fatal error: one line on standard error, 1.
int UIApplicationMain(int argc, char* argv[], std::optional<std::string> principalClassName,
                      std::optional<std::string> delegateClassName,
                      std::function<void(UIApplication&)> didLaunch = {});
/// The same over the host's own class registry, which makes the delegate and the scenes'
/// delegates; it must outlive the loop.
int UIApplicationMain(int argc, char* argv[], std::optional<std::string> principalClassName,
                      std::optional<std::string> delegateClassName,
                      std::function<void(UIApplication&)> didLaunch, UIClassRegistry& registry);

}  // namespace mev::platform::ui

#pragma once

#include <map>
#include <string>

#include "mev/platform/ui/UISceneConfiguration.h"
#include "mev/platform/ui/UISceneConnectionOptions.h"
#include "mev/platform/ui/UISceneSession.h"

namespace mev::platform::ui {

class UIApplication;

/// Launch options handed to `didFinishLaunchingWithOptions` (none are defined yet).
using UIApplicationLaunchOptions = std::map<std::string, std::string>;

/// Receives the application's lifecycle callbacks. Every callback does nothing unless
/// overridden; the default scene configuration has no name and no delegate class.
/// Thread rules: called on the main thread only.
class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;

  virtual bool didFinishLaunchingWithOptions(UIApplication& /*application*/,
                                             const UIApplicationLaunchOptions& /*options*/) {
    return true;
  }
  virtual void applicationWillResignActive(UIApplication& /*application*/) {}
  virtual void applicationDidEnterBackground(UIApplication& /*application*/) {}
  virtual void applicationWillEnterForeground(UIApplication& /*application*/) {}
  virtual void applicationDidBecomeActive(UIApplication& /*application*/) {}
  virtual void applicationWillTerminate(UIApplication& /*application*/) {}

  /// The configuration of a scene about to connect.
  virtual UISceneConfiguration configurationForConnecting(
      UIApplication& /*application*/, const UISceneSession& session,
      const UISceneConnectionOptions& /*options*/) {
    return UISceneConfiguration(std::nullopt, session.role());
  }
};

}  // namespace mev::platform::ui

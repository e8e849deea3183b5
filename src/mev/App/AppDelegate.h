#pragma once

#include <memory>

#include "mev/platform/ui/UIApplicationDelegate.h"
#include "mev/platform/ui/UIResponder.h"
#include "mev/platform/ui/UIWindow.h"

namespace mev {

/// The application delegate: launching succeeds, the lifecycle points do nothing but the last
/// (at termination the file transfers still running in any scene are ended and their threads
/// joined, before the scenes and their plug-ins go), and every connecting scene gets the
/// configuration "Default Configuration" with its session's role and `SceneDelegate` as its
/// delegate.
/// Thread rules: main thread only.
class AppDelegate : public platform::ui::UIResponder, public platform::ui::UIApplicationDelegate {
 public:
  /// The class names under which the delegates are registered.
  static constexpr const char* className = "AppDelegate";
  static constexpr const char* configurationName = "Default Configuration";

  /// Never set here; scenes hold their own windows.
  std::shared_ptr<platform::ui::UIWindow> window;

  bool didFinishLaunchingWithOptions(
      platform::ui::UIApplication& application,
      const platform::ui::UIApplicationLaunchOptions& options) override;
  void applicationWillResignActive(platform::ui::UIApplication& application) override;
  void applicationDidEnterBackground(platform::ui::UIApplication& application) override;
  void applicationWillEnterForeground(platform::ui::UIApplication& application) override;
  void applicationDidBecomeActive(platform::ui::UIApplication& application) override;
  void applicationWillTerminate(platform::ui::UIApplication& application) override;

  platform::ui::UISceneConfiguration configurationForConnecting(
      platform::ui::UIApplication& application, const platform::ui::UISceneSession& session,
      const platform::ui::UISceneConnectionOptions& options) override;
};

}  // namespace mev

/*
 * Answers the application loop's lifecycle calls. Launch is accepted without further work and the
 * four state changes do nothing. A connecting scene is given a configuration that names
 * SceneDelegate, and termination relies on that choice: it goes from each scene through that
 * delegate's window and root view controller to the bridge, and notifies the bridge's plug-ins.
 */
#include "mev/App/AppDelegate.h"

#include "mev/App/SceneDelegate.h"
#include "mev/platform/bridge/BridgeRuntime.h"
#include "mev/platform/bridge/BridgeViewController.h"
#include "mev/platform/ui/UIApplication.h"

namespace mev {

using namespace platform::ui;

bool AppDelegate::didFinishLaunchingWithOptions(UIApplication&, const UIApplicationLaunchOptions&) {
  return true;
}

void AppDelegate::applicationWillResignActive(UIApplication&) {}
void AppDelegate::applicationDidEnterBackground(UIApplication&) {}
void AppDelegate::applicationWillEnterForeground(UIApplication&) {}
void AppDelegate::applicationDidBecomeActive(UIApplication&) {}
// Transfers and legacy downloads still running are ended, and their threads joined, while every
// plug-in still exists: nothing of theirs runs on once the scenes and their bridges are gone.
void AppDelegate::applicationWillTerminate(UIApplication& application) {
  for (const auto& scene : application.connectedScenes()) {
    auto delegate = std::dynamic_pointer_cast<SceneDelegate>(scene->delegate());
    // A scene that is not a window scene keeps a null window in its SceneDelegate, so it is passed
    // over and the remaining scenes still get their turn.
    if (!delegate || !delegate->window) continue;
    auto controller = std::dynamic_pointer_cast<platform::bridge::BridgeViewController>(
        delegate->window->rootViewController());
    if (!controller || !controller->bridge()) continue;
    for (const auto& plugin : controller->bridge()->plugins()) plugin->onApplicationWillTerminate();
  }
}

UISceneConfiguration AppDelegate::configurationForConnecting(UIApplication&,
                                                             const UISceneSession& session,
                                                             const UISceneConnectionOptions&) {
  UISceneConfiguration configuration(configurationName, session.role());
  // This must be the name under which registerAppClasses registers the SceneDelegate factory,
  // since the class is looked up by name.
  configuration.setDelegateClass(SceneDelegate::className);
  return configuration;
}

}  // namespace mev

/*
 * Lets every launch proceed, does nothing on application state changes, and answers each
 * connecting scene with a configuration that names its delegate class.
 */
#include "AppDelegate.h"

#include "SceneDelegate.h"

namespace mev {

using namespace platform::ui;

bool AppDelegate::didFinishLaunchingWithOptions(UIApplication&, const UIApplicationLaunchOptions&) {
  return true;
}

void AppDelegate::applicationWillResignActive(UIApplication&) {}
void AppDelegate::applicationDidEnterBackground(UIApplication&) {}
void AppDelegate::applicationWillEnterForeground(UIApplication&) {}
void AppDelegate::applicationDidBecomeActive(UIApplication&) {}
void AppDelegate::applicationWillTerminate(UIApplication&) {}

UISceneConfiguration AppDelegate::configurationForConnecting(UIApplication&,
                                                             const UISceneSession& session,
                                                             const UISceneConnectionOptions&) {
  UISceneConfiguration configuration(configurationName, session.role());
  // The delegate is given by name, not as an object; registerAppClasses registers its factory
  // under this same className, so the two must match.
  configuration.setDelegateClass(SceneDelegate::className);
  return configuration;
}

}  // namespace mev

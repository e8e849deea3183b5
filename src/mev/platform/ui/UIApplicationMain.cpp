/*
 * Resolves the application delegate by class name, then runs the application loop on the calling
 * thread. The shorter overload only adds the shared registry. Both names are checked before an
 * application is constructed, so a bad name returns 1 without any launch callback having run.
 */
#include "mev/platform/ui/UIApplicationMain.h"

#include <iostream>

namespace mev::platform::ui {

int UIApplicationMain(int argc, char* argv[], std::optional<std::string> principalClassName,
                      std::optional<std::string> delegateClassName,
                      std::function<void(UIApplication&)> didLaunch) {
  return UIApplicationMain(argc, argv, std::move(principalClassName), std::move(delegateClassName),
                           std::move(didLaunch), UIClassRegistry::shared());
}

int UIApplicationMain(int /*argc*/, char* /*argv*/[], std::optional<std::string> principalClassName,
                      std::optional<std::string> delegateClassName,
                      std::function<void(UIApplication&)> didLaunch, UIClassRegistry& registry) {
  if (principalClassName && *principalClassName != "UIApplication") {
    std::cerr << "mev-app: unknown application class '" << *principalClassName << "'\n";
    return 1;
  }
  std::shared_ptr<UIApplicationDelegate> delegate;
  if (delegateClassName) {
    delegate = registry.make<UIApplicationDelegate>(*delegateClassName);
    // Null covers an unregistered name as well as a registered class that is not an application
    // delegate.
    if (!delegate) {
      std::cerr << "mev-app: unknown application delegate class '" << *delegateClassName << "'\n";
      return 1;
    }
  }
  UIApplication application(std::move(delegate), registry);
  return application.run(didLaunch);
}

}  // namespace mev::platform::ui

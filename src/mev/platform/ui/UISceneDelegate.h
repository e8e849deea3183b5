#pragma once

#include <memory>
#include <vector>

#include "mev/platform/ui/NSUserActivity.h"
#include "mev/platform/ui/UIOpenURLContext.h"
#include "mev/platform/ui/UISceneConnectionOptions.h"
#include "mev/platform/ui/UISceneSession.h"

namespace mev::platform::ui {

class UIScene;

/// Receives the events of one scene. Every callback does nothing unless overridden.
/// Thread rules: called on the main thread only.
class UISceneDelegate {
 public:
  virtual ~UISceneDelegate() = default;

  /// The scene was connected to the app, with its session and connection options.
  virtual void willConnectTo(const std::shared_ptr<UIScene>& /*scene*/,
                             const UISceneSession& /*session*/,
                             const UISceneConnectionOptions& /*options*/) {}
  /// URLs were opened into the running app; all contexts of the event, in order.
  virtual void openURLContexts(const std::shared_ptr<UIScene>& /*scene*/,
                               const std::vector<UIOpenURLContext>& /*contexts*/) {}
  /// A user activity was continued in the app.
  virtual void continueUserActivity(const std::shared_ptr<UIScene>& /*scene*/,
                                    const NSUserActivity& /*activity*/) {}
};

}  // namespace mev::platform::ui

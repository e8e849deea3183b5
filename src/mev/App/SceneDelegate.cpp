/*
 * Gives a connecting window scene its window and bridge controller, then passes scene events to
 * the forwarder. The plug-in list and forwarder chosen at construction decide whether the host's
 * own or the process-wide ones are used.
 */
#include "mev/App/SceneDelegate.h"

#include "mev/platform/bridge/BridgeViewController.h"
#include "mev/platform/ui/UIWindowScene.h"

namespace mev {

using namespace platform::ui;
using platform::bridge::BridgeViewController;

void SceneDelegate::willConnectTo(const std::shared_ptr<UIScene>& scene,
                                  const UISceneSession& session,
                                  const UISceneConnectionOptions& options) {
  auto windowScene = std::dynamic_pointer_cast<UIWindowScene>(scene);
  if (!windowScene) return;
  window = std::make_shared<UIWindow>(windowScene);
  if (window) {
    // The test is whether a list was supplied, not whether it has entries: an empty list still
    // selects the first form and does not fall back to the process-wide registry.
    window->setRootViewController(
        plugins_ ? std::make_shared<BridgeViewController>(fileManager_, *plugins_, logger_, engine_)
                 : std::make_shared<BridgeViewController>(fileManager_, logger_, engine_));
  }
  if (window) window->makeKeyAndVisible();
  // Comes last so that the window and its root view controller already exist when the forwarder
  // handles the connection.
  forwarder_->sceneWillConnect(scene, session, options);
}

void SceneDelegate::openURLContexts(const std::shared_ptr<UIScene>& scene,
                                    const std::vector<UIOpenURLContext>& contexts) {
  forwarder_->openURLContexts(scene, contexts);
}

void SceneDelegate::continueUserActivity(const std::shared_ptr<UIScene>& scene,
                                         const NSUserActivity& activity) {
  forwarder_->continueUserActivity(scene, activity);
}

}  // namespace mev

/*
 * Looks up the bridge of a scene afresh for each event and passes the event on to it, or drops the
 * event when the lookup gives null. No bridge or scene is remembered here, so a new key window or
 * root view controller counts from the next event on.
 */
#include "mev/platform/bridge/SceneEventForwarder.h"

#include "mev/platform/bridge/BridgeViewController.h"
#include "mev/platform/ui/UIWindow.h"
#include "mev/platform/ui/UIWindowScene.h"

namespace mev::platform::bridge {

SceneEventForwarder& SceneEventForwarder::shared() {
  static SceneEventForwarder forwarder;
  return forwarder;
}

std::shared_ptr<BridgeRuntime> SceneEventForwarder::bridgeOf(
    const std::shared_ptr<ui::UIScene>& scene) {
  auto windowScene = std::dynamic_pointer_cast<ui::UIWindowScene>(scene);
  if (!windowScene) return nullptr;
  auto window = windowScene->keyWindow();
  if (!window || window->isHidden()) return nullptr;
  // The cast gives null both for a missing root view controller and for one of another type.
  auto controller = std::dynamic_pointer_cast<BridgeViewController>(window->rootViewController());
  return controller ? controller->bridge() : nullptr;
}

void SceneEventForwarder::sceneWillConnect(const std::shared_ptr<ui::UIScene>& scene,
                                           const ui::UISceneSession& /*session*/,
                                           const ui::UISceneConnectionOptions& options) {
  auto bridge = bridgeOf(scene);
  // Without a channel the connection's URLs and activities are dropped as well.
  if (!bridge || !options.channel) return;
  // Attaching comes before the sends, so that they follow the connection's channel. All URLs share
  // one call, while each activity gets its own.
  bridge->attach(options.channel, scene);
  if (!options.urlContexts.empty()) bridge->sendOpenURLContexts(options.urlContexts);
  for (const auto& activity : options.userActivities) bridge->sendContinueUserActivity(activity);
}

void SceneEventForwarder::openURLContexts(const std::shared_ptr<ui::UIScene>& scene,
                                          const std::vector<ui::UIOpenURLContext>& contexts) {
  if (auto bridge = bridgeOf(scene)) bridge->sendOpenURLContexts(contexts);
}

void SceneEventForwarder::continueUserActivity(const std::shared_ptr<ui::UIScene>& scene,
                                               const ui::NSUserActivity& activity) {
  if (auto bridge = bridgeOf(scene)) bridge->sendContinueUserActivity(activity);
}

}  // namespace mev::platform::bridge

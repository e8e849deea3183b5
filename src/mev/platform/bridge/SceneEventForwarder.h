#pragma once

#include <memory>
#include <vector>

#include "mev/platform/bridge/BridgeRuntime.h"
#include "mev/platform/ui/NSUserActivity.h"
#include "mev/platform/ui/UIOpenURLContext.h"
#include "mev/platform/ui/UIScene.h"
#include "mev/platform/ui/UISceneConnectionOptions.h"
#include "mev/platform/ui/UISceneSession.h"

namespace mev::platform::bridge {

/// The one object of the process through which scene delegates hand scene events to the bridge
/// of their scene: the bridge of the root view controller of the scene's key window.
///
/// - `sceneWillConnect` attaches the connection's channel to that bridge, only when the window is
///   key and visible and its root view controller is a `BridgeViewController`; URLs and user
///   activities that came with the connection are then passed on as below.
/// - `openURLContexts` and `continueUserActivity` are echoed, unchanged, to the scene's client
///   as "scene" messages.
/// A scene that is not a window scene, or has no such window, has no bridge: nothing happens.
/// Thread rules: main thread only.
class SceneEventForwarder {
 public:
  static SceneEventForwarder& shared();

  void sceneWillConnect(const std::shared_ptr<ui::UIScene>& scene,
                        const ui::UISceneSession& session,
                        const ui::UISceneConnectionOptions& options);
  void openURLContexts(const std::shared_ptr<ui::UIScene>& scene,
                       const std::vector<ui::UIOpenURLContext>& contexts);
  void continueUserActivity(const std::shared_ptr<ui::UIScene>& scene,
                            const ui::NSUserActivity& activity);

  /// The bridge of the scene's key window, when it shows one.
  static std::shared_ptr<BridgeRuntime> bridgeOf(const std::shared_ptr<ui::UIScene>& scene);
};

}  // namespace mev::platform::bridge

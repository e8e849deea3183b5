#pragma once

#include <memory>

#include "mev/platform/ui/UIScene.h"

namespace mev::platform::ui {

class UIWindow;

/// A scene that shows windows. It knows its key window: the last window of the scene made key
/// and visible (held weakly; the scene's delegate owns its window).
/// Thread rules: main thread only.
class UIWindowScene : public UIScene {
 public:
  using UIScene::UIScene;

  /// The key window, when one is alive.
  std::shared_ptr<UIWindow> keyWindow() const { return keyWindow_.lock(); }
  /// Called by `UIWindow::makeKeyAndVisible`.
  void setKeyWindow(std::weak_ptr<UIWindow> window) { keyWindow_ = std::move(window); }

 private:
  std::weak_ptr<UIWindow> keyWindow_;
};

}  // namespace mev::platform::ui

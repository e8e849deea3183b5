#pragma once

#include <memory>

#include "mev/platform/ui/UIResponder.h"
#include "mev/platform/ui/UIViewController.h"
#include "mev/platform/ui/UIWindowScene.h"

namespace mev::platform::ui {

/// A window of a window scene, showing its root view controller. Hidden and not key until
/// `makeKeyAndVisible`. Make it with `std::make_shared`: the scene refers to its key window
/// weakly.
///   auto w = std::make_shared<UIWindow>(scene);   w->isHidden() => true
///   w->makeKeyAndVisible();   w->isKeyWindow() => true, scene->keyWindow() == w
/// Thread rules: main thread only.
class UIWindow : public UIResponder, public std::enable_shared_from_this<UIWindow> {
 public:
  explicit UIWindow(std::shared_ptr<UIWindowScene> windowScene);

  /// The scene, while it is alive.
  std::shared_ptr<UIWindowScene> windowScene() const { return windowScene_.lock(); }
  const std::shared_ptr<UIViewController>& rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<UIViewController> controller) {
    root_ = std::move(controller);
  }

  /// Shows the window and makes it its scene's key window.
  void makeKeyAndVisible();
  bool isKeyWindow() const;
  bool isHidden() const { return hidden_; }

 private:
  std::weak_ptr<UIWindowScene> windowScene_;
  std::shared_ptr<UIViewController> root_;
  bool hidden_ = true;
};

}  // namespace mev::platform::ui

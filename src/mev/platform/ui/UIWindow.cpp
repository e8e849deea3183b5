/*
 * Links a window and its scene through weak references in both directions, so neither keeps the
 * other alive. Once the scene is gone, the window can still be unhidden but is not key.
 */
#include "mev/platform/ui/UIWindow.h"

namespace mev::platform::ui {

UIWindow::UIWindow(std::shared_ptr<UIWindowScene> windowScene) : windowScene_(windowScene) {}

void UIWindow::makeKeyAndVisible() {
  hidden_ = false;
  if (auto scene = windowScene_.lock()) scene->setKeyWindow(weak_from_this());
}

bool UIWindow::isKeyWindow() const {
  auto scene = windowScene_.lock();
  return scene && scene->keyWindow().get() == this;
}

}  // namespace mev::platform::ui

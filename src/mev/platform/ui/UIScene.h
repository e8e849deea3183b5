#pragma once

#include <memory>

#include "mev/platform/ui/UIResponder.h"
#include "mev/platform/ui/UISceneDelegate.h"
#include "mev/platform/ui/UISceneSession.h"

namespace mev::platform::ui {

class UIApplication;

/// One connected scene of the app: its session, its delegate (kept for the scene's life) and the
/// application it belongs to. A scene that is not a `UIWindowScene` shows no window.
/// Thread rules: main thread only; `application()` may be used from any thread to `post` work.
class UIScene : public UIResponder, public std::enable_shared_from_this<UIScene> {
 public:
  UIScene(UIApplication& application, std::shared_ptr<UISceneSession> session);

  UIApplication& application() const { return *application_; }
  const std::shared_ptr<UISceneSession>& session() const { return session_; }
  const std::shared_ptr<UISceneDelegate>& delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<UISceneDelegate> delegate) { delegate_ = std::move(delegate); }

 private:
  UIApplication* application_;
  std::shared_ptr<UISceneSession> session_;
  std::shared_ptr<UISceneDelegate> delegate_;
};

}  // namespace mev::platform::ui

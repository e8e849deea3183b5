/*
 * Builds a scene holding a non-owning application pointer, so the application must outlive it.
 */
#include "mev/platform/ui/UIScene.h"

namespace mev::platform::ui {

UIScene::UIScene(UIApplication& application, std::shared_ptr<UISceneSession> session)
    : application_(&application), session_(std::move(session)) {}

}  // namespace mev::platform::ui

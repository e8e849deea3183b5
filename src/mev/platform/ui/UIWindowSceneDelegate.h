#pragma once

#include "mev/platform/ui/UISceneDelegate.h"

namespace mev::platform::ui {

/// The delegate of a window scene. It makes and keeps the scene's window itself.
class UIWindowSceneDelegate : public UISceneDelegate {};

}  // namespace mev::platform::ui

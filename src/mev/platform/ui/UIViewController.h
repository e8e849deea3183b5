#pragma once

#include "mev/platform/ui/UIResponder.h"

namespace mev::platform::ui {

/// The controller of a window's content. Subclasses supply the content (the bridge's root view
/// controller is one).
class UIViewController : public UIResponder {
 public:
  UIViewController() = default;
};

}  // namespace mev::platform::ui

#pragma once

namespace mev::platform::ui {

/// Base of the objects that take part in the application's event handling: the application
/// delegate, scene delegates, windows and view controllers. Classes made by name through
/// `UIClassRegistry` derive from it.
class UIResponder {
 public:
  UIResponder() = default;
  virtual ~UIResponder() = default;
  UIResponder(const UIResponder&) = delete;
  UIResponder& operator=(const UIResponder&) = delete;
};

}  // namespace mev::platform::ui

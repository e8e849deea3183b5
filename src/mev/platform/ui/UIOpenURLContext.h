#pragma once

#include <string>

namespace mev::platform::ui {

/// One URL opened into the running app, as the client gave it ("myapp://open?x=1").
struct UIOpenURLContext {
  std::string url;

  friend bool operator==(const UIOpenURLContext&, const UIOpenURLContext&) = default;
};

}  // namespace mev::platform::ui

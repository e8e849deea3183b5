#pragma once

#include <optional>
#include <string>

namespace mev::platform::ui {

/// A user activity continued in the app: its type ("browsing") and, for web activities, the page
/// it stands for ("https://example.org/a").
struct NSUserActivity {
  std::string activityType;
  std::optional<std::string> webpageURL;

  friend bool operator==(const NSUserActivity&, const NSUserActivity&) = default;
};

}  // namespace mev::platform::ui

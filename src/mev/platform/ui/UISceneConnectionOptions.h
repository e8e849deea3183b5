#pragma once

#include <memory>
#include <vector>

#include "mev/platform/channel/MessageChannel.h"
#include "mev/platform/ui/NSUserActivity.h"
#include "mev/platform/ui/UIOpenURLContext.h"

namespace mev::platform::ui {

/// What a scene is connected with: the client's message channel (absent for a scene without a
/// client) and the URLs and user activities that came with the connection.
struct UISceneConnectionOptions {
  std::shared_ptr<platform::channel::MessageChannel> channel{};
  std::vector<UIOpenURLContext> urlContexts{};
  std::vector<NSUserActivity> userActivities{};
};

}  // namespace mev::platform::ui

#pragma once

// The channel interface lives below the ui layer, which carries channels in its connection
// options; the bridge knows it under its own name as well.
#include "mev/platform/bridge/StreamedMessage.h"
#include "mev/platform/channel/MessageChannel.h"

namespace mev::platform::bridge {

using channel::MessageChannel;

}  // namespace mev::platform::bridge

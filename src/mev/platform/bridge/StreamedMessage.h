#pragma once

#include "mev/platform/channel/StreamedMessage.h"

namespace mev::platform::bridge {

using channel::StreamedMessage;

}  // namespace mev::platform::bridge

#pragma once

#include "mev/channel/StreamedMessage.h"

namespace mev::platform::bridge {

using channel::StreamedMessage;

}  // namespace mev::platform::bridge

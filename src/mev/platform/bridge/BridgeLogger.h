#pragma once

// The logger of the legacy download lives in the http layer, beside the HTTP helper; the bridge
// knows it under its own name as well.
#include "mev/platform/http/BridgeLogger.h"

namespace mev::platform::bridge {

using http::BridgeLogger;

}  // namespace mev::platform::bridge

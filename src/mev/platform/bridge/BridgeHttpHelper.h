#pragma once

// The legacy download's HTTP helper lives in the http layer, below the bridge; the bridge knows
// it under its own name as well.
#include "mev/platform/http/BridgeHttpHelper.h"

namespace mev::platform::bridge {

using http::BridgeHttpHelper;

}  // namespace mev::platform::bridge

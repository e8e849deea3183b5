#pragma once

// The legacy download's request lives in the http layer, below the bridge; the bridge knows it
// under its own name as well.
#include "mev/platform/http/BridgeHttpRequest.h"

namespace mev::platform::bridge {

using http::BridgeHttpRequest;

}  // namespace mev::platform::bridge

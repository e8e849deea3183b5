#pragma once

// The legacy download's request builder lives in the http layer, below the bridge; the bridge
// knows it under its own name as well.
#include "mev/platform/bridge/BridgeHttpRequest.h"
#include "mev/platform/http/BridgeHttpRequestBuilder.h"

namespace mev::platform::bridge {

using http::BridgeHttpRequestBuilder;

}  // namespace mev::platform::bridge

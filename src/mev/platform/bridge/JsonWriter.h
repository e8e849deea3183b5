#pragma once

// The JSON writer lives below the bridge, shared with the legacy download's HTTP helper; the
// bridge knows it under its own name as well.
#include "mev/platform/json/JsonWriter.h"

namespace mev::platform::bridge {

using json::JsonWriter;

}  // namespace mev::platform::bridge

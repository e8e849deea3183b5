#pragma once

// The instance configuration holds what the legacy download's HTTP helper keeps (the cookie
// store, the logger), so it lives with the helper in the http layer, below the bridge that makes
// it.
#include "mev/platform/http/InstanceConfiguration.h"

#pragma once

// A lower layer that reaches up to the bridge: the layers check must refuse it.
#include "mev/bridge/BridgeRuntime.h"

#include "BridgeViewController.h"

namespace mev::platform::bridge {

BridgeViewController::BridgeViewController() : bridge_(std::make_shared<BridgeRuntime>()) {}

}  // namespace mev::platform::bridge

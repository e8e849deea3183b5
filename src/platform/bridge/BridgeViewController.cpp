#include "BridgeViewController.h"

namespace mev::platform::bridge {

BridgeViewController::BridgeViewController(std::shared_ptr<const FileManager> fileManager)
    : bridge_(std::make_shared<BridgeRuntime>(std::move(fileManager))) {}

}  // namespace mev::platform::bridge

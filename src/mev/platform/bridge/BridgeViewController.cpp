/*
 * Hands the bridge's parts, by move, to one BridgeRuntime that is built with the controller and
 * shared through bridge(). The shorter constructor delegates to the longer one with a copy of the
 * shared registry's list, so a plug-in registered afterwards is not in the list this bridge
 * received.
 */
#include "mev/platform/bridge/BridgeViewController.h"

namespace mev::platform::bridge {

BridgeViewController::BridgeViewController(std::shared_ptr<const FileManager> fileManager,
                                           std::shared_ptr<const Logger> logger,
                                           std::shared_ptr<net::TransferEngine> engine)
    : BridgeViewController(std::move(fileManager), PluginRegistry::shared().registrations(),
                           std::move(logger), std::move(engine)) {}

BridgeViewController::BridgeViewController(std::shared_ptr<const FileManager> fileManager,
                                           std::vector<PluginRegistration> plugins,
                                           std::shared_ptr<const Logger> logger,
                                           std::shared_ptr<net::TransferEngine> engine)
    : bridge_(std::make_shared<BridgeRuntime>(std::move(fileManager), std::move(plugins),
                                              std::move(logger), std::move(engine))) {}

}  // namespace mev::platform::bridge

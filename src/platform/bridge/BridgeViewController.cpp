/*
 * Builds the bridge runtime from the caller's file manager and logger, with the plug-in
 * registrations read from the shared registry at construction.
 */
#include "BridgeViewController.h"

namespace mev::platform::bridge {

BridgeViewController::BridgeViewController(std::shared_ptr<const FileManager> fileManager,
                                           std::shared_ptr<const Logger> logger)
    : bridge_(std::make_shared<BridgeRuntime>(
          std::move(fileManager), PluginRegistry::shared().registrations(), std::move(logger))) {}

}  // namespace mev::platform::bridge

/*
 * Makes a new HeldBackPublisher on each call, so no two calls share one.
 */
#include "mev/FileTransferPlugin/FileTransferManager.h"

#include "mev/FileTransferPlugin/HeldBackPublisher.h"

namespace mev {

std::shared_ptr<MEVFLTRPublisher> FileTransferManager::makePublisher() const {
  return std::make_shared<HeldBackPublisher>();
}

}  // namespace mev

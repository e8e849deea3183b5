/*
 * Makes a new HeldBackPublisher on each call, handed out as a MEVFLTRPublisher.
 */
#include "FileTransferPlugin/FileTransferManager.h"

#include "FileTransferPlugin/HeldBackPublisher.h"

namespace mev {

std::shared_ptr<MEVFLTRPublisher> FileTransferManager::makePublisher() const {
  return std::make_shared<HeldBackPublisher>();
}

}  // namespace mev

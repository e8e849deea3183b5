#include "mev/platform/net/OwnedTransferEngine.h"

namespace mev::platform::net {

OwnedTransferEngine::OwnedTransferEngine(int callbackThreads)
    : pool_(std::make_shared<exec::ThreadPool>(callbackThreads)),
      engine_(std::make_shared<TransferEngine>(pool_)) {}

OwnedTransferEngine::~OwnedTransferEngine() {
  // The transfers still running settle, their last callbacks run on the pool, then its threads
  // are joined.
  engine_->shutdown();
  pool_->shutdown();
}

}  // namespace mev::platform::net

#pragma once

#include <memory>

#include "mev/platform/exec/ThreadPool.h"
#include "mev/platform/net/TransferEngine.h"

namespace mev::platform::net {

/// A transfer engine with a callback pool of its own, for an owner that was handed no engine (a
/// library used on its own, a test): the owner holds it as a member, and its end shuts the engine
/// down, then the pool, on the owner's thread, so that no thread of theirs has to end itself.
///
///   OwnedTransferEngine own;
///   configuration.engine = own.engine();
///
/// Thread rules: `engine` from any thread; destroy from a thread that is neither the engine's
/// nor the pool's (the owner's, not one of its callbacks).
class OwnedTransferEngine {
 public:
  explicit OwnedTransferEngine(int callbackThreads = 1);
  ~OwnedTransferEngine();
  OwnedTransferEngine(const OwnedTransferEngine&) = delete;
  OwnedTransferEngine& operator=(const OwnedTransferEngine&) = delete;

  const std::shared_ptr<TransferEngine>& engine() const { return engine_; }

 private:
  const std::shared_ptr<exec::ThreadPool> pool_;
  const std::shared_ptr<TransferEngine> engine_;
};

}  // namespace mev::platform::net

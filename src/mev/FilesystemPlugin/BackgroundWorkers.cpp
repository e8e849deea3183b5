#include "mev/FilesystemPlugin/BackgroundWorkers.h"

namespace mev {

BackgroundWorkers::BackgroundWorkers(std::size_t maxThreads)
    : pool_(std::make_shared<platform::exec::ThreadPool>(static_cast<int>(maxThreads))) {}

// The pool runs what is queued, jobs posted by jobs included, then joins: no strand job of the
// plug-in runs on after it.
BackgroundWorkers::~BackgroundWorkers() {
  stop();
  pool_->shutdown();
}

}  // namespace mev

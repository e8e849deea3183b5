#include "mev/platform/net/TransferEngine.h"

#include <curl/curl.h>

#include <future>

namespace mev::platform::net {

TransferEngine::TransferEngine(std::shared_ptr<exec::ThreadPool> callbacks)
    : callbacks_(std::move(callbacks)) {
  loop_.settleOnStop(CURLE_ABORTED_BY_CALLBACK);
}

TransferEngine::~TransferEngine() {
  shutdown();
}

void TransferEngine::shutdown() {
  loop_.stop();
}

void TransferEngine::waitForPostedJobs() {
  if (loop_.isCurrent()) return;
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  loop_.post([reached] { reached->set_value(); });
  // A loop that has stopped drops the job, and with it the promise: the wait ends either way.
  done.wait();
}

}  // namespace mev::platform::net

#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "mev/platform/net/URLSession.h"

namespace mev::platform::net {

/// The sessions of an owner that makes one per transfer, kept until they have ended so that the
/// owner's end can cut the ones still running and wait for their last callbacks:
///
///   keeper.keep(session);   // after its task is resumed and the session invalidated
///   keeper.endAll();        // at the owner's end: running tasks cancelled, last callbacks run
///
/// Each `keep` lets go of the sessions that have ended since the last one, so the kept list
/// stays as long as the transfers running.
/// Thread rules: every member may be called from any thread but a kept session's own callbacks.
class URLSessionKeeper {
 public:
  URLSessionKeeper() = default;
  /// Ends every kept session (`endAll`).
  ~URLSessionKeeper();
  URLSessionKeeper(const URLSessionKeeper&) = delete;
  URLSessionKeeper& operator=(const URLSessionKeeper&) = delete;

  void keep(std::shared_ptr<URLSession> session);
  /// Cancels the running tasks of every kept session and delivers their last callbacks
  /// (`URLSession::invalidateAndCancel`); the keeper is empty afterwards.
  void endAll();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<URLSession>> sessions_;
};

}  // namespace mev::platform::net

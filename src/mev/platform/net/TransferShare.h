#pragma once

#include <memory>
#include <mutex>

namespace mev::platform::net {

/// A libcurl share (CURLSH*) of connections, DNS answers and TLS sessions, never cookies: the
/// transfers set up with it reuse one another's connections. The engine holds the one every
/// session uses; a session that pins host names holds one of its own, so that what it pins
/// never reaches the other sessions.
/// Thread rules: the share locks itself; free it once no transfer uses it.
class TransferShare {
 public:
  TransferShare();
  ~TransferShare();
  TransferShare(const TransferShare&) = delete;
  TransferShare& operator=(const TransferShare&) = delete;

  void* handle() const { return handle_; }

 private:
  std::unique_ptr<std::mutex[]> locks_;
  void* handle_ = nullptr;
};

}  // namespace mev::platform::net

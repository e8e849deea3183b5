#pragma once

#include <memory>

#include "mev/platform/exec/ThreadPool.h"
#include "mev/platform/net/EasyHandlePool.h"
#include "mev/platform/net/ResumableDestinations.h"
#include "mev/platform/net/TransferLoop.h"
#include "mev/platform/net/TransferShare.h"

namespace mev::platform::net {

/// The one network stack of a process: every URL session made with it moves its bytes on the
/// engine's one thread (a `TransferLoop`: one libcurl multi handle driven by `curl_multi_poll`)
/// and runs its callbacks on serial queues over the engine's pool. Connections, DNS answers and
/// TLS sessions are kept in one cache for every session (a libcurl share, never cookies), so
/// transfers to the same server reuse a connection, or multiplex over one where the server
/// speaks HTTP/2. Each session keeps its own configuration: timeouts, header fields and the
/// rest are set on each transfer.
///
///   auto pool = std::make_shared<exec::ThreadPool>(2);
///   auto engine = std::make_shared<TransferEngine>(pool);   // made by main, handed down
///   URLSessionConfiguration configuration = URLSessionConfiguration::defaultConfiguration(fm);
///   configuration.engine = engine;
///
/// With no transfer running the thread sleeps in `curl_multi_poll`. `shutdown` (and destruction)
/// settles every transfer still running (each ends as cancelled, its callbacks queued once) and
/// joins the thread; tasks resumed later never start. Its owner shuts it down, from a thread
/// that is neither the engine's nor the pool's, before it shuts the pool down, so that those
/// last callbacks run there: a running task holds its session and the session its engine, so
/// that only an engine shut down by its owner is sure to end off its own threads.
/// Thread rules: every member from any thread; `loop()`'s own rules apply to its members.
class TransferEngine {
 public:
  explicit TransferEngine(std::shared_ptr<exec::ThreadPool> callbacks);
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  void shutdown();

  TransferLoop& loop() { return loop_; }
  /// Where the sessions' callback queues run.
  const std::shared_ptr<exec::ThreadPool>& callbackPool() const { return callbacks_; }
  /// The libcurl share (CURLSH*) that every transfer of the engine is set up with.
  void* share() const { return share_.handle(); }
  /// The easy handles of ended transfers, for the next ones.
  EasyHandlePool& easyHandles() { return easyHandles_; }
  /// The destinations that resumable downloads of every session are writing.
  const std::shared_ptr<ResumableDestinations>& resumableDestinations() const {
    return resumableDestinations_;
  }
  /// Returns once every job posted to the loop so far has run; at once on the loop thread.
  void waitForPostedJobs();

 private:
  const std::shared_ptr<exec::ThreadPool> callbacks_;
  const std::shared_ptr<ResumableDestinations> resumableDestinations_ =
      std::make_shared<ResumableDestinations>();
  // Freed after the loop, once no transfer uses it.
  TransferShare share_;
  // Enough for a page's usual transfers in flight; each keeps its receive buffer.
  EasyHandlePool easyHandles_{16};
  // Declared last: stopped first, while the share and the pool are still there.
  TransferLoop loop_;
};

}  // namespace mev::platform::net

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "mev/platform/net/HTTPURLResponse.h"
#include "mev/platform/net/URLRequest.h"

namespace mev::platform::net {

class URLSession;
class TaskRunner;

/// One HTTP exchange of a session: made suspended by the session, started by `resume`. Its
/// delegate callbacks run on the session's serial queue; the last one is `didCompleteWithError`,
/// exactly once.
///
/// `response()` is null until the header fields of the final response are in (a redirect the
/// session follows is not final), and stays set from then on, in every later callback.
///
/// Thread rules: every member may be called from any thread.
class URLSessionTask {
 public:
  virtual ~URLSessionTask();
  URLSessionTask(const URLSessionTask&) = delete;
  URLSessionTask& operator=(const URLSessionTask&) = delete;

  /// Unique within the session, counting from 1.
  std::uint64_t taskIdentifier() const { return identifier_; }
  const URLRequest& originalRequest() const { return originalRequest_; }
  /// The request being performed: the original one, or the last redirect's.
  URLRequest currentRequest() const;
  std::shared_ptr<const HTTPURLResponse> response() const;

  /// Starts the task; later calls do nothing.
  void resume();
  /// Stops the task at once, whatever it is doing (connecting, sending, receiving, waiting for its
  /// delegate): it completes with the error `cancelled`, unless it has completed already. Before
  /// `resume`, the task completes with `cancelled` once resumed.
  void cancel();
  /// Whether `cancel` has been called (so long work for the task can stop early).
  bool isCancelled() const { return cancelled_.load(); }

 protected:
  URLSessionTask(std::uint64_t identifier, URLRequest request);

 private:
  friend class URLSession;
  friend class TaskRunner;

  void setCurrentRequest(URLRequest request);
  void setResponse(std::shared_ptr<const HTTPURLResponse> response);
  void setRunner(std::shared_ptr<TaskRunner> runner);
  void clearRunner();

  const std::uint64_t identifier_;
  const URLRequest originalRequest_;
  mutable std::mutex mutex_;
  URLRequest currentRequest_;
  std::shared_ptr<const HTTPURLResponse> response_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> resumed_{false};
  // Set by the session when the task is made, started by `resume`, cleared when the task is done.
  std::shared_ptr<TaskRunner> runner_;
};

}  // namespace mev::platform::net

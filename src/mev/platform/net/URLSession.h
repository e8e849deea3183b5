#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "mev/platform/exec/SerialQueue.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/OpenedFile.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/net/DownloadTaskOptions.h"
#include "mev/platform/net/HTTPURLResponse.h"
#include "mev/platform/net/TransferShare.h"
#include "mev/platform/net/URLRequest.h"
#include "mev/platform/net/URLSessionConfiguration.h"
#include "mev/platform/net/URLSessionDelegate.h"
#include "mev/platform/net/URLSessionDownloadTask.h"
#include "mev/platform/net/URLSessionUploadTask.h"
#include "mev/platform/net/UploadBody.h"

namespace mev::platform::net {

class TransferEngine;
class TransferLoop;
class UploadSource;

/// An HTTP session on libcurl: makes tasks and runs their delegate callbacks on its own serial
/// queue. Its tasks transfer on the engine of its configuration (`TransferEngine`: one thread and
/// one libcurl multi handle for every session of the process, reusing connections across them);
/// the callbacks of different sessions run in parallel, those of one session one at a time, in
/// order.
///
///   auto configuration = URLSessionConfiguration::defaultConfiguration(fileManager);
///   configuration.engine = engine;       // the process's, handed down by main
///   auto session = URLSession::make(configuration, delegate);
///   auto task = session->downloadTask(URLRequest(url));
///   task->resume();                      // callbacks follow on the session's queue
///   session->finishTasksAndInvalidate(); // let go of the delegate once the tasks are done
///
/// Redirects are followed by the session itself, each one decided by the delegate: at most 16 per
/// task, only to http and https (else `httpTooManyRedirects`, `unsupportedURL`). TLS peers are
/// verified. Bodies arrive as sent (no content decoding); no Content-Type is added to a body.
///
/// Lifetime: the session holds its delegate until it is invalidated and its tasks are done; a
/// running task holds its session. A session owns no thread: the engine's owner ends the
/// engine and its pool.
/// Thread rules: every member may be called from any thread.
class URLSession : public std::enable_shared_from_this<URLSession> {
 public:
  /// For tasks made with a completion handler instead of delegate callbacks: the temporary file
  /// (absent on failure), the final response (when one came) and the failure. Runs on the
  /// session's queue; the file is deleted when it returns.
  using DownloadCompletionHandler =
      std::function<void(std::optional<URL> location, std::shared_ptr<const HTTPURLResponse>,
                         std::optional<AnyError> error)>;

  /// A new session with its own serial callback queue. `delegate` may be null (redirects are then
  /// followed and nothing is reported), as for tasks with completion handlers. There is no
  /// process-wide session: every session is made with the configuration, and so the file manager,
  /// of its owner.
  static std::shared_ptr<URLSession> make(URLSessionConfiguration configuration,
                                          std::shared_ptr<URLSessionDelegate> delegate);

  ~URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  /// A suspended download task for `request`; `request.httpBody`, when set, is sent.
  std::shared_ptr<URLSessionDownloadTask> downloadTask(URLRequest request);
  /// A suspended download task for `request` whose body goes where `options` say (a resumable
  /// file, digested), reporting to the delegate.
  std::shared_ptr<URLSessionDownloadTask> downloadTask(URLRequest request,
                                                       DownloadTaskOptions options);
  /// A suspended download task that reports to `completionHandler` instead of the delegate (the
  /// delegate still decides redirects).
  std::shared_ptr<URLSessionDownloadTask> downloadTask(URLRequest request,
                                                       DownloadCompletionHandler completionHandler);
  /// A suspended upload task sending the content of the file that a file manager opened (or
  /// failing, once resumed, with the failure of that opening); the request's httpBody is not
  /// sent. The whole file is sent from its first byte on every hop that sends a body;
  /// Content-Length is the file's size unless the request sets one.
  std::shared_ptr<URLSessionUploadTask> uploadTask(URLRequest request, Result<OpenedFile> fromFile);
  /// The same for the file at `fromFile`, opened for reading through the configuration's file
  /// manager (confined when the URL is).
  std::shared_ptr<URLSessionUploadTask> uploadTask(URLRequest request, const URL& fromFile);
  /// A suspended upload task sending `length` bytes of the opened file from byte `offset` on
  /// (`FileRangeUploadSource`); Content-Length is `length` unless the request sets one.
  std::shared_ptr<URLSessionUploadTask> uploadTask(URLRequest request, Result<OpenedFile> fromFile,
                                                   std::int64_t offset, std::int64_t length);
  /// A suspended upload task sending `body`: its head, the file's bytes from its descriptor, its
  /// tail (sent whole again after a redirect that keeps the body). Content-Length is the body's
  /// length unless the request sets one; a file that changes size fails the task (`UploadBody`).
  std::shared_ptr<URLSessionUploadTask> uploadTask(URLRequest request, UploadBody body);
  /// A suspended upload task sending the stream that the delegate gives in `needNewBodyStream`;
  /// with the request's Content-Length when set, else chunked.
  std::shared_ptr<URLSessionUploadTask> uploadTaskWithStreamedRequest(URLRequest request);

  /// Once every task made so far has completed (or was dropped without being resumed), the
  /// delegate is released. Tasks made later still run, but report to no one once it is gone.
  void finishTasksAndInvalidate();
  /// Ends every task at once, whatever it is doing: each running task completes with
  /// `cancelled`, and its last callbacks are delivered before this returns; then the delegate is
  /// released. Tasks resumed later
  /// never start. Called from one of the session's own callbacks, it returns at once and the
  /// queue delivers what it still holds afterwards.
  void invalidateAndCancel();

  /// True once the session is invalidated and every task made has completed (or was dropped
  /// without being resumed).
  bool hasEnded() const;

  const URLSessionConfiguration& configuration() const { return configuration_; }
  /// The delegate, or null once released.
  std::shared_ptr<URLSessionDelegate> delegate() const;

 private:
  friend class TaskRunner;
  URLSession(URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate);

  std::uint64_t nextIdentifier() { return ++lastIdentifier_; }
  // Tasks are counted from when they are made (`track`) until they complete or are dropped
  // unresumed.
  void taskFinished();
  exec::SerialQueue& queue() { return *queue_; }
  TransferLoop& loop();
  TransferEngine& engine() { return *engine_; }
  // The libcurl share (CURLSH*) that the session's transfers are set up with.
  void* share() const;
  /// True once `invalidateAndCancel` has run: tasks resumed later never start.
  bool isCancelledForGood() const { return cancelledForGood_.load(); }
  void track(const std::shared_ptr<URLSessionTask>& task);
  // An upload task of `body`, or of the delegate's stream when it is null.
  std::shared_ptr<URLSessionUploadTask> uploadTaskFrom(URLRequest request,
                                                       std::unique_ptr<UploadSource> body);

  const URLSessionConfiguration configuration_;
  const std::shared_ptr<TransferEngine> engine_;
  // A session that pins host names keeps its connections and DNS answers in a share of its own.
  std::unique_ptr<TransferShare> ownShare_;
  std::unique_ptr<exec::SerialQueue> queue_;
  std::atomic<bool> cancelledForGood_{false};
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<URLSessionTask>> tasks_;
  std::shared_ptr<URLSessionDelegate> delegate_;
  bool invalidated_ = false;
  int runningTasks_ = 0;
  std::atomic<std::uint64_t> lastIdentifier_{0};
};

}  // namespace mev::platform::net

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/net/DownloadSink.h"
#include "mev/platform/net/EasyRequest.h"
#include "mev/platform/net/HTTPURLResponse.h"
#include "mev/platform/net/InputStream.h"
#include "mev/platform/net/KeptBytesDigest.h"
#include "mev/platform/net/RedirectChain.h"
#include "mev/platform/net/URLRequest.h"
#include "mev/platform/net/URLSession.h"
#include "mev/platform/net/UploadSource.h"

namespace mev::platform::net {

class TransferLoop;

/// Performs one task on its session's transfer loop, hop by hop (each redirect is a new hop that
/// the delegate allows), and posts every delegate callback to the session's queue in order.
/// Private to the session and its tasks. Its concerns are pieces of their own: each hop's request
/// set-up (`EasyRequest`), the upload body (`UploadSource`), the download body (`DownloadSink`)
/// and the redirects (`RedirectChain`); it opens no file itself.
///
/// A task is a state machine driven by the loop thread: a hop is an easy handle in the loop's
/// multi handle; where the delegate must answer first (a redirect, a body stream) the question
/// goes to the session's queue and the answer comes back as a job of the loop, the hop's handle
/// paused meanwhile when it is already running. Nothing here ever blocks the loop thread.
///
/// Thread rules: everything but `start`, `cancel` and `abandon` runs on the loop thread (posted
/// jobs and libcurl callbacks); those three may be called from any thread.
class TaskRunner : public std::enable_shared_from_this<TaskRunner> {
 public:
  /// A download: the body goes to a temporary file; `completion`, when set, replaces the
  /// delegate's download callbacks.
  static std::shared_ptr<TaskRunner> download(std::shared_ptr<URLSession> session,
                                              std::shared_ptr<URLSessionDownloadTask> task,
                                              URLSession::DownloadCompletionHandler completion);
  /// An upload of `body` (an opened file, or a body of pieces), or of the delegate's stream when
  /// it is null.
  static std::shared_ptr<TaskRunner> upload(std::shared_ptr<URLSession> session,
                                            std::shared_ptr<URLSessionUploadTask> task,
                                            std::unique_ptr<UploadSource> body);

  /// Hands the task to the loop (once, from `resume`); the task is held until it has ended.
  static void start(std::shared_ptr<TaskRunner> runner);
  /// The task is dropped without ever being resumed.
  void abandon();
  /// Ends the task at once with `cancelled`, whatever it is doing (unless it has ended).
  void cancel();

  // libcurl callbacks (C linkage trampolines call these).
  std::size_t onHeaderLine(const char* data, std::size_t size);
  std::size_t onBodyData(const char* data, std::size_t size);
  std::size_t onReadBody(char* buffer, std::size_t size);
  int onProgress(std::int64_t uploaded);

  TaskRunner(std::shared_ptr<URLSession> session, std::shared_ptr<URLSessionTask> task,
             std::optional<DownloadSink> sink, std::unique_ptr<UploadSource> body,
             URLSession::DownloadCompletionHandler completion);
  ~TaskRunner();

 private:
  struct Hop {
    explicit Hop(URLRequest request) : request(std::move(request)) {}
    URLRequest request;
    int statusCode = 0;
    HTTPURLResponse::HeaderFields headerFields;
    bool headersDone = false;
    bool isRedirect = false;
    std::string location;
    // Upload tasks: the delegate's answer to this hop's redirect, asked before its body came.
    std::optional<std::optional<URLRequest>> decision;
    std::int64_t reportedSent = 0;
    std::int64_t bodyBytesRead = 0;  // libcurl's count includes chunk framing; ours does not
  };

  // The steps of a task, in order.
  void begin();
  void beginHop();
  void startHop(URLRequest request, std::optional<std::string> pinned);
  void setCallbacks();
  void hopDone(int curlCode);
  Result<void> hopOutcome(int curlCode);
  void followRedirect(std::optional<URLRequest> next);
  void finish(Result<void> outcome);

  bool sendsBody() const { return !isDownload_ && redirects_.sendsBody(); }
  bool onHeadersDone();
  bool selectDownloadBody();
  void digestKeptBytes();
  void keptBytesDigested(std::uint64_t serial, Result<void> outcome);
  bool decideRedirectEarly();
  Result<URLRequest> proposedRedirect() const;
  std::shared_ptr<const HTTPURLResponse> hopResponse() const;
  void askRedirect(std::shared_ptr<const HTTPURLResponse> response, URLRequest proposed,
                   bool early);
  void redirectAnswered(std::uint64_t serial, std::optional<URLRequest> answer, bool early);
  void askBodyStream(URLRequest request, std::optional<std::string> pinned);
  void bodyStreamAnswered(std::uint64_t serial, std::unique_ptr<InputStream> stream,
                          URLRequest request, std::optional<std::string> pinned);
  void acceptRedirectAsFinal(std::shared_ptr<const HTTPURLResponse> response);
  // A download's bytes written since its last report.
  struct WrittenStep {
    std::int64_t step;
    std::int64_t total;
    std::int64_t expected;
    void report(URLSessionDelegate& delegate, URLSession& session,
                URLSessionDownloadTask& task) const {
      delegate.didWriteData(session, task, step, total, expected);
    }
  };
  Result<void> flushAndReport();
  Result<std::optional<WrittenStep>> flushStep();
  void reportSent(std::int64_t uploaded);
  // Each answers the job that makes the task's last callbacks.
  std::function<void()> finishDownload(Result<void> outcome);
  std::function<void()> finishUpload(Result<void> outcome);
  void endStreamedBody();
  bool isCancelled() const;

  // Posts `callback(delegate, session, task)` to the session's queue.
  template <class F>
  void post(F callback);
  // Runs `job(runner)` on the loop thread, if the runner is still there then.
  template <class F>
  void onLoop(F job);

  TransferLoop& loop() const;

  const std::shared_ptr<URLSession> session_;
  const std::weak_ptr<URLSessionTask> task_;
  const bool isDownload_;
  // Uploads: their body is asked of the delegate, a stream for each hop.
  const bool streamed_;
  const URLSession::DownloadCompletionHandler completion_;

  // Holds the task from `start` until it has ended.
  std::shared_ptr<URLSessionTask> running_;
  bool ended_ = false;
  Hop hop_;
  EasyRequest easy_;
  bool inLoop_ = false;
  RedirectChain redirects_;
  bool reportBody_ = false;  // the hop's body belongs to the final response
  std::optional<AnyError> callbackError_;
  std::uint64_t waitSerial_ = 0;  // the question the task waits for; older answers are stale

  // Downloads.
  std::optional<DownloadSink> sink_;
  // The bytes kept from before, digested off the loop while the hop is paused in its header.
  std::shared_ptr<KeptBytesDigest> keptDigest_;
  std::int64_t reportedWritten_ = 0;
  std::int64_t expectedLength_ = -1;

  // Uploads: the body of the hop that sends one.
  std::unique_ptr<UploadSource> body_;
};

}  // namespace mev::platform::net

#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mev/foundation/Data.h"
#include "mev/foundation/Digest.h"
#include "mev/foundation/Error.h"
#include "mev/net/DownloadTaskOptions.h"
#include "mev/net/HTTPURLResponse.h"
#include "mev/net/InputStream.h"
#include "mev/net/TemporaryDownloadFile.h"
#include "mev/net/URLRequest.h"
#include "mev/net/URLSession.h"

namespace mev::platform::net {

/// Performs one task on a thread of its own with a libcurl easy handle, hop by hop (each redirect
/// is a new hop that the delegate allows), and posts every delegate callback to the session's
/// queue in order. Private to the session and its tasks.
///
/// Thread rules: `run` and the libcurl callbacks on the task's thread; `wakeForCancel` and the
/// completion handlers given to the delegate from any thread.
class TaskRunner : public std::enable_shared_from_this<TaskRunner> {
 public:
  enum class Body { none, file, stream };

  /// A download: the body goes to a temporary file; `completion`, when set, replaces the
  /// delegate's download callbacks.
  static std::shared_ptr<TaskRunner> download(std::shared_ptr<URLSession> session,
                                              std::shared_ptr<URLSessionDownloadTask> task,
                                              URLSession::DownloadCompletionHandler completion);
  /// An upload of the file at `filePath`, or of the delegate's stream when absent.
  static std::shared_ptr<TaskRunner> upload(std::shared_ptr<URLSession> session,
                                            std::shared_ptr<URLSessionUploadTask> task,
                                            std::optional<std::string> filePath);

  /// Starts the task's thread (once, from `resume`).
  static void start(std::shared_ptr<TaskRunner> runner);
  /// The task is dropped without ever being resumed.
  void abandon();
  /// Cuts short any wait for the delegate; the transfer notices the cancel on its next callback.
  void wakeForCancel();

  // libcurl callbacks (C linkage trampolines call these).
  std::size_t onHeaderLine(const char* data, std::size_t size);
  std::size_t onBodyData(const char* data, std::size_t size);
  std::size_t onReadBody(char* buffer, std::size_t size);
  int onProgress(std::int64_t uploaded);

  TaskRunner(std::shared_ptr<URLSession> session, std::shared_ptr<URLSessionTask> task, Body body,
             std::optional<std::string> filePath, URLSession::DownloadCompletionHandler completion);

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
    void* easy = nullptr;
  };

  void run(URLSessionTask& task);
  Result<void> transfer(URLSessionTask& task);
  Result<void> checkScheme(const URLRequest& request) const;
  Result<std::optional<std::string>> resolveHost(const URLRequest& request) const;
  Result<void> prepareBody(URLSessionTask& task, const URLRequest& request);
  Result<void> performHop(URLSessionTask& task, const URLRequest& request);
  bool onHeadersDone();
  bool selectDownloadBody();
  bool decideRedirectEarly();
  Result<std::optional<URLRequest>> decideRedirect(URLSessionTask& task, const URLRequest& request);
  Result<std::optional<URLRequest>> askRedirect(URLSessionTask& task,
                                                std::shared_ptr<const HTTPURLResponse> response,
                                                URLRequest proposed);
  Result<std::unique_ptr<InputStream>> askBodyStream(URLSessionTask& task);
  void acceptRedirectAsFinal(URLSessionTask& task, std::shared_ptr<const HTTPURLResponse> response);
  Result<void> flushAndReport();
  void reportSent(std::int64_t uploaded);
  void finish(URLSessionTask& task, Result<void> outcome);
  void finishDownload(URLSessionTask& task, Result<void> outcome);
  void finishUpload(URLSessionTask& task, Result<void> outcome);
  void closeUploadSource();

  // Posts `callback(delegate, session, task)` to the session's queue.
  template <class F>
  void post(F callback);

  // Waiting for an answer from the delegate.
  std::uint64_t beginWait();
  bool waitForAnswer(std::uint64_t serial);
  void settleRedirect(std::uint64_t serial, std::optional<URLRequest> request);
  void settleBodyStream(std::uint64_t serial, std::unique_ptr<InputStream> stream);

  const std::shared_ptr<URLSession> session_;
  const std::weak_ptr<URLSessionTask> task_;
  const bool isDownload_;
  const Body uploadBody_;
  const std::optional<std::string> uploadPath_;
  const URLSession::DownloadCompletionHandler completion_;

  Hop hop_;
  int redirects_ = 0;
  bool sendBody_ = true;
  bool reportBody_ = false;  // the hop's body belongs to the final response
  std::optional<AnyError> callbackError_;
  std::shared_ptr<TemporaryDownloadFile> file_;
  DownloadTaskOptions downloadOptions_;
  std::optional<Digest> digest_;  // of the success body, when asked for
  std::int64_t reportedWritten_ = 0;
  std::int64_t expectedLength_ = -1;
  int uploadFd_ = -1;
  std::unique_ptr<InputStream> uploadStream_;
  std::int64_t uploadLength_ = -1;

  std::mutex waitMutex_;
  std::condition_variable waitChanged_;
  std::uint64_t waitSerial_ = 0;
  bool answered_ = false;
  std::optional<URLRequest> redirectAnswer_;
  std::unique_ptr<InputStream> streamAnswer_;
};

}  // namespace mev::platform::net

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "mev/platform/foundation/Data.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/net/HTTPURLResponse.h"
#include "mev/platform/net/InputStream.h"
#include "mev/platform/net/URLRequest.h"

namespace mev::platform::net {

class URLSession;
class URLSessionTask;
class URLSessionDownloadTask;

/// The callbacks of a session's tasks. Every callback has a default; override those you need.
///
/// Order for a download task:
///   [willPerformHTTPRedirection]* [didWriteData]* [didFinishDownloadingTo] didCompleteWithError
/// `didFinishDownloadingTo` comes only when a final response body arrived complete, whatever its
/// status. Order for an upload task:
///   [needNewBodyStream] [didSendBodyData]* [willPerformHTTPRedirection ...] [didReceiveData]*
///   didCompleteWithError
///
/// Thread rules: every callback runs on the session's own serial queue, one at a time, in order,
/// never on the thread that made or resumed the task. A completion handler may be called during
/// the callback or later from any thread, exactly once; the task waits for it.
class URLSessionDelegate {
 public:
  /// Absent: do not follow; the redirect response becomes the final response.
  using RedirectHandler = std::function<void(std::optional<URLRequest>)>;
  /// Null: the task fails, as it has no body to send.
  using BodyStreamHandler = std::function<void(std::unique_ptr<InputStream>)>;

  virtual ~URLSessionDelegate() = default;

  /// A 3xx response with a Location; `newRequest` is the request the session proposes (301/302
  /// turn POST into GET, 303 anything but HEAD, 307/308 keep method and body). Default: follow.
  virtual void willPerformHTTPRedirection(URLSession& session, URLSessionTask& task,
                                          const HTTPURLResponse& response, URLRequest newRequest,
                                          RedirectHandler completionHandler);

  /// Upload tasks: bytes of the body sent in this step, the running total, the expected total
  /// (-1 when unknown).
  virtual void didSendBodyData(URLSession& /*session*/, URLSessionTask& /*task*/,
                               std::int64_t /*bytesSent*/, std::int64_t /*totalBytesSent*/,
                               std::int64_t /*totalBytesExpectedToSend*/) {}

  /// Streamed upload tasks: asked for a stream at the start and whenever the body must be sent
  /// again (a redirect that keeps the body). Default: no stream.
  virtual void needNewBodyStream(URLSession& session, URLSessionTask& task,
                                 BodyStreamHandler completionHandler);

  /// Upload tasks: the next chunk of the response body.
  virtual void didReceiveData(URLSession& /*session*/, URLSessionTask& /*task*/,
                              const Data& /*data*/) {}

  /// Download tasks: bytes written to the temporary file in this step, the running total, the
  /// expected total (the Content-Length, -1 when unknown).
  virtual void didWriteData(URLSession& /*session*/, URLSessionDownloadTask& /*downloadTask*/,
                            std::int64_t /*bytesWritten*/, std::int64_t /*totalBytesWritten*/,
                            std::int64_t /*totalBytesExpectedToWrite*/) {}

  /// Download tasks: the complete body is in the file at `location`, which is deleted when this
  /// returns: move or read it here.
  virtual void didFinishDownloadingTo(URLSession& /*session*/,
                                      URLSessionDownloadTask& /*downloadTask*/,
                                      const URL& /*location*/) {}

  /// Always last, exactly once per task: absent on success (any HTTP status), else the failure
  /// (`urlErrorDomain`).
  virtual void didCompleteWithError(URLSession& /*session*/, URLSessionTask& /*task*/,
                                    std::optional<AnyError> /*error*/) {}
};

}  // namespace mev::platform::net

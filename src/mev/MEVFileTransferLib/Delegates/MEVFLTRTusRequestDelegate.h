#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRResponseBody.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/net/URLSessionDelegate.h"

namespace mev {

/// The session delegate of one request of a resumable upload (OPTIONS, POST, HEAD, PATCH or
/// DELETE): follows redirects unless they are disabled, reports the body bytes sent, keeps the
/// answer's status, header fields and body (its first 1 MiB) and hands them over at the end.
///
///   auto delegate = std::make_shared<MEVFLTRTusRequestDelegate>(false, fileManager,
///       [](std::int64_t sent) { ... }, [](MEVFLTRTusRequestDelegate::Answer answer) { ... });
///
/// Thread rules: every callback runs on the request's serial session queue.
class MEVFLTRTusRequestDelegate final : public platform::net::URLSessionDelegate {
 public:
  struct Answer {
    /// The transport's failure; the other fields are then empty.
    std::optional<platform::AnyError> error;
    int status = 0;
    std::map<std::string, std::string> headers;
    MEVFLTRResponseBody body;

    /// The header field of that name, looked up ignoring case.
    std::optional<std::string> header(std::string_view name) const;
  };
  using Sent = std::function<void(std::int64_t totalBytesSent)>;
  using End = std::function<void(Answer)>;

  MEVFLTRTusRequestDelegate(bool disableRedirects,
                            std::shared_ptr<const platform::FileManager> fileManager, Sent sent,
                            End end);

  void willPerformHTTPRedirection(platform::net::URLSession& session,
                                  platform::net::URLSessionTask& task,
                                  const platform::net::HTTPURLResponse& response,
                                  platform::net::URLRequest newRequest,
                                  RedirectHandler completionHandler) override;
  void didSendBodyData(platform::net::URLSession& session, platform::net::URLSessionTask& task,
                       std::int64_t bytesSent, std::int64_t totalBytesSent,
                       std::int64_t totalBytesExpectedToSend) override;
  void didReceiveData(platform::net::URLSession& session, platform::net::URLSessionTask& task,
                      const platform::Data& data) override;
  void didFinishDownloadingTo(platform::net::URLSession& session,
                              platform::net::URLSessionDownloadTask& downloadTask,
                              const platform::URL& location) override;
  void didCompleteWithError(platform::net::URLSession& session, platform::net::URLSessionTask& task,
                            std::optional<platform::AnyError> error) override;

 private:
  const bool disableRedirects_;
  const std::shared_ptr<const platform::FileManager> fileManager_;
  const Sent sent_;
  const End end_;
  MEVFLTRResponseBody body_;
};

}  // namespace mev

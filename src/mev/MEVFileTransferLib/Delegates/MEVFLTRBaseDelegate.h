#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "mev/MEVFileTransferLib/Publishers/MEVFLTRPublisher.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/net/HTTPURLResponse.h"
#include "mev/platform/net/URLRequest.h"
#include "mev/platform/net/URLSessionDelegate.h"
#include "mev/platform/net/URLSessionTask.h"

namespace mev {

/// What the session delegates of downloads and uploads share: the transfer's publisher and the
/// redirect policy. Made only through its subclasses.
///
/// Thread rules: every callback runs on the transfer's serial session queue.
class MEVFLTRBaseDelegate : public platform::net::URLSessionDelegate {
 public:
  using Headers = std::map<std::string, std::string>;

  /// Ends the stream for a finished task: with the mapped `error` when there is one; else with
  /// httpError(status, responseBody, headers) when the response is an HTTP response outside 200
  /// to 299; otherwise publishes nothing.
  virtual void handleCompletion(const platform::net::URLSessionTask& task,
                                const std::optional<platform::AnyError>& error,
                                std::optional<std::string> responseBody);
  /// Follows `request` unless redirects are disabled; then the 3xx becomes the final response.
  virtual void handleRedirect(const platform::net::HTTPURLResponse& response,
                              platform::net::URLRequest request,
                              const RedirectHandler& completionHandler);

  void willPerformHTTPRedirection(platform::net::URLSession& session,
                                  platform::net::URLSessionTask& task,
                                  const platform::net::HTTPURLResponse& response,
                                  platform::net::URLRequest newRequest,
                                  RedirectHandler completionHandler) override;

  /// The response's header fields whose names and values are both text (valid UTF-8).
  static Headers textHeaders(const platform::net::HTTPURLResponse& response);

  const std::shared_ptr<MEVFLTRPublisher> publisher;
  const bool disableRedirects;

 protected:
  MEVFLTRBaseDelegate(std::shared_ptr<MEVFLTRPublisher> publisher, bool disableRedirects)
      : publisher(std::move(publisher)), disableRedirects(disableRedirects) {}

  static bool isSuccess(int statusCode) { return statusCode >= 200 && statusCode <= 299; }
};

}  // namespace mev

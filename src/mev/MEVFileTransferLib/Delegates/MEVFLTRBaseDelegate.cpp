/*
 * Holds the completion and redirect handling that transfer delegates share: failures go to the
 * publisher, and a redirect is followed or refused. The session's redirection callback forwards to
 * the virtual handleRedirect, so a subclass can change the policy there.
 */
#include "mev/MEVFileTransferLib/Delegates/MEVFLTRBaseDelegate.h"

#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/platform/foundation/TextEncoding.h"

namespace mev {

namespace {

bool isText(const std::string& text) {
  return platform::isValidUTF8({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

void MEVFLTRBaseDelegate::handleCompletion(const platform::net::URLSessionTask& task,
                                           const std::optional<platform::AnyError>& error,
                                           std::optional<std::string> responseBody) {
  // The error is tested first and ends the method, so one completion publishes at most one failure
  // even when a response exists too.
  if (error) {
    publisher->sendFailure(*error);
    return;
  }
  auto response = task.response();
  // With redirects disabled the 3xx arrives here as the final response, so a 302 is published as
  // an httpError.
  if (!response || isSuccess(response->statusCode())) return;
  publisher->sendFailure(MEVFLTRException::httpError(
      response->statusCode(), std::move(responseBody), textHeaders(*response)));
}

void MEVFLTRBaseDelegate::handleRedirect(const platform::net::HTTPURLResponse& /*response*/,
                                         platform::net::URLRequest request,
                                         const RedirectHandler& completionHandler) {
  if (disableRedirects) {
    completionHandler(std::nullopt);
  } else {
    completionHandler(std::move(request));
  }
}

void MEVFLTRBaseDelegate::willPerformHTTPRedirection(platform::net::URLSession& /*session*/,
                                                     platform::net::URLSessionTask& /*task*/,
                                                     const platform::net::HTTPURLResponse& response,
                                                     platform::net::URLRequest newRequest,
                                                     RedirectHandler completionHandler) {
  handleRedirect(response, std::move(newRequest), completionHandler);
}

MEVFLTRBaseDelegate::Headers MEVFLTRBaseDelegate::textHeaders(
    const platform::net::HTTPURLResponse& response) {
  Headers headers;
  for (auto& [name, value] : response.allHeaderFields()) {
    // A field is dropped whole when either half is not valid UTF-8; the other fields are kept.
    if (isText(name) && isText(value)) headers.emplace(name, value);
  }
  return headers;
}

}  // namespace mev

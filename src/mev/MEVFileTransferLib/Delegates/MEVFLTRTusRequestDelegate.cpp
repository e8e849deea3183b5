/*
 * Gathers the answer to one HTTP request and passes it to the end callback when the task
 * completes. Body bytes reach body_ either in pieces through didReceiveData or from a file through
 * didFinishDownloadingTo. didCompleteWithError then joins them with the status and headers, or
 * reports the transport error alone.
 */
#include "mev/MEVFileTransferLib/Delegates/MEVFLTRTusRequestDelegate.h"

#include <algorithm>
#include <cctype>

#include "mev/platform/net/URLSessionTask.h"

namespace mev {

std::optional<std::string> MEVFLTRTusRequestDelegate::Answer::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    // Names of different length never match, and "upload-offset" finds "Upload-Offset". The casts
    // matter because std::tolower is undefined for negative char values. If two keys differ only
    // in case, the first in map order wins.
    if (std::ranges::equal(field, name, [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return value;
    }
  }
  return std::nullopt;
}

MEVFLTRTusRequestDelegate::MEVFLTRTusRequestDelegate(
    bool disableRedirects, std::shared_ptr<const platform::FileManager> fileManager, Sent sent,
    End end)
    : disableRedirects_(disableRedirects),
      fileManager_(std::move(fileManager)),
      sent_(std::move(sent)),
      end_(std::move(end)) {}

void MEVFLTRTusRequestDelegate::willPerformHTTPRedirection(
    platform::net::URLSession& /*session*/, platform::net::URLSessionTask& /*task*/,
    const platform::net::HTTPURLResponse& /*response*/, platform::net::URLRequest newRequest,
    RedirectHandler completionHandler) {
  if (disableRedirects_) return completionHandler(std::nullopt);
  completionHandler(std::move(newRequest));
}

void MEVFLTRTusRequestDelegate::didSendBodyData(platform::net::URLSession& /*session*/,
                                                platform::net::URLSessionTask& /*task*/,
                                                std::int64_t /*bytesSent*/,
                                                std::int64_t totalBytesSent,
                                                std::int64_t /*totalBytesExpectedToSend*/) {
  // The progress callback may be empty; the end callback is called unchecked and must be set.
  if (sent_) sent_(totalBytesSent);
}

void MEVFLTRTusRequestDelegate::didReceiveData(platform::net::URLSession& /*session*/,
                                               platform::net::URLSessionTask& /*task*/,
                                               const platform::Data& data) {
  body_.append(data);
}

// Requests without a body to send are download tasks: their answer's body is in a file.
void MEVFLTRTusRequestDelegate::didFinishDownloadingTo(
    platform::net::URLSession& /*session*/, platform::net::URLSessionDownloadTask& /*downloadTask*/,
    const platform::URL& location) {
  auto file = fileManager_->fileHandleForReading(location);
  // A file that cannot be opened just leaves the body empty; the status and headers are still
  // delivered at completion.
  if (!file) return;
  if (auto bytes = (*file)->read(MEVFLTRResponseBody::limit + 1); bytes && *bytes) {
    body_.append(**bytes);
  }
}

void MEVFLTRTusRequestDelegate::didCompleteWithError(platform::net::URLSession& /*session*/,
                                                     platform::net::URLSessionTask& task,
                                                     std::optional<platform::AnyError> error) {
  Answer answer;
  // An error wins over a response that had already arrived, so its status stays 0. With neither,
  // the answer has status 0 and no error.
  if (error) {
    answer.error = std::move(error);
  } else if (auto response = task.response()) {
    answer.status = response->statusCode();
    answer.headers = response->allHeaderFields();
    // Moving the body out uses it up, which fits a delegate that serves a single request.
    answer.body = std::move(body_);
  }
  end_(std::move(answer));
}

}  // namespace mev

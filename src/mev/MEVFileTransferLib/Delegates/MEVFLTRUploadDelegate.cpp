#include "mev/MEVFileTransferLib/Delegates/MEVFLTRUploadDelegate.h"

#include <charconv>
#include <iostream>

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRSizeCheckedStream.h"
#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/TextEncoding.h"
#include "mev/platform/net/InputStream.h"

namespace mev {

void MEVFLTRUploadDelegate::didSendBodyData(platform::net::URLSession& /*session*/,
                                            platform::net::URLSessionTask& /*task*/,
                                            std::int64_t /*bytesSent*/, std::int64_t totalBytesSent,
                                            std::int64_t totalBytesExpectedToSend) {
  this->totalBytesSent = totalBytesSent;
  // While the body goes out there is normally no response yet, so progress is not gated on one.
  publisher->sendProgress(totalBytesSent, totalBytesExpectedToSend);
}

void MEVFLTRUploadDelegate::didReceiveData(platform::net::URLSession& /*session*/,
                                           platform::net::URLSessionTask& /*task*/,
                                           const platform::Data& data) {
  receivedData.append(data);
}

void MEVFLTRUploadDelegate::didCompleteWithError(platform::net::URLSession& /*session*/,
                                                 platform::net::URLSessionTask& task,
                                                 std::optional<platform::AnyError> error) {
  if (error) {
    handleCompletion(task, error, std::nullopt);
  } else {
    publishOutcome(task);
  }
  removeTemporaryBodyFile();
}

void MEVFLTRUploadDelegate::needNewBodyStream(platform::net::URLSession& /*session*/,
                                              platform::net::URLSessionTask& task,
                                              BodyStreamHandler completionHandler) {
  // One write, so the line cannot interleave with the host's own output.
  std::cout << "needNewBodyStream\n" << std::flush;
  // The body must be as long as announced: a file that changes size fails as a multipart one.
  std::int64_t announced = -1;
  if (auto length = task.originalRequest().value("Content-Length")) {
    auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), announced);
    if (error != std::errc() || end != length->data() + length->size()) announced = -1;
  }
  auto file = fileManager->openForReading(fileURL);
  if (announced < 0) {
    return completionHandler(
        std::make_unique<platform::net::InputStream>(std::move(file), fileURL.path()));
  }
  completionHandler(
      std::make_unique<MEVFLTRSizeCheckedStream>(std::move(file), fileURL.path(), announced));
}

void MEVFLTRUploadDelegate::publishOutcome(const platform::net::URLSessionTask& task) {
  auto response = task.response();
  const int status = response ? response->statusCode() : 0;
  // No body decodes to empty text.
  std::optional<std::string> body = receivedData.text();
  Headers headers = response ? textHeaders(*response) : Headers{};
  if (isSuccess(status)) {
    publisher->sendSuccess(totalBytesSent, status, std::move(body), std::move(headers));
    return;
  }
  if (body && body->empty()) body.reset();
  publisher->sendFailure(MEVFLTRException::httpError(status, std::move(body), std::move(headers),
                                                     receivedData.isTruncated()));
}

void MEVFLTRUploadDelegate::removeTemporaryBodyFile() const {
  if (temporaryBodyFile) (void)fileManager->removeItem(*temporaryBodyFile);
}

}  // namespace mev

/*
 * Turns the callbacks of one download task into progress and a final result on the publisher.
 * didWriteData keeps the running byte count that the success result later reports. Once the body
 * is complete, didFinishDownloadingTo either moves the file into place or reads it as the text of
 * an HTTP error. didCompleteWithError comes last and returns at once if errorHandled was set on
 * the way.
 */
#include "mev/MEVFileTransferLib/Delegates/MEVFLTRDownloadDelegate.h"

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRResponseBody.h"
#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/platform/foundation/FileHandle.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/TextEncoding.h"

namespace mev {

void MEVFLTRDownloadDelegate::didWriteData(platform::net::URLSession& /*session*/,
                                           platform::net::URLSessionDownloadTask& downloadTask,
                                           std::int64_t /*bytesWritten*/,
                                           std::int64_t totalBytesWritten,
                                           std::int64_t totalBytesExpectedToWrite) {
  // The count is kept for any status, but progress goes out only under a success one, so the bytes
  // of an error page do not show as file progress.
  this->totalBytesWritten = totalBytesWritten;
  auto response = downloadTask.response();
  if (response && isSuccess(response->statusCode())) {
    publisher->sendProgress(totalBytesWritten, totalBytesExpectedToWrite);
  }
}

void MEVFLTRDownloadDelegate::didFinishDownloadingTo(
    platform::net::URLSession& /*session*/, platform::net::URLSessionDownloadTask& downloadTask,
    const platform::URL& location) {
  auto response = downloadTask.response();
  // Without a response the status is 0 and the headers are empty, yet the file still goes into
  // place: only a response with a non-success status counts as an HTTP error.
  const int status = response ? response->statusCode() : 0;
  Headers headers = response ? textHeaders(*response) : Headers{};
  if (response && !isSuccess(status)) {
    failWithHttpError(status, std::move(headers), location);
    return;
  }
  moveIntoPlace(status, std::move(headers), location);
}

void MEVFLTRDownloadDelegate::didCompleteWithError(platform::net::URLSession& /*session*/,
                                                   platform::net::URLSessionTask& task,
                                                   std::optional<platform::AnyError> error) {
  if (errorHandled) return;
  handleCompletion(task, error, std::nullopt);
}

// Only the body's beginning is read (`MEVFLTRResponseBody::limit`): a large error page costs no
// memory, and its data says it was cut.
void MEVFLTRDownloadDelegate::failWithHttpError(int status, Headers headers,
                                                const platform::URL& location) {
  // Stays empty when the file is missing or cannot be read; the error then carries just the status
  // and headers.
  std::optional<std::string> body;
  bool truncated = false;
  if (fileManager->fileExists(location.path())) {
    if (auto file = fileManager->fileHandleForReading(location)) {
      // One byte past the limit is asked for, so that a body of exactly 1 MiB can be told from a
      // longer one that is cut.
      if (auto bytes = (*file)->read(MEVFLTRResponseBody::limit + 1)) {
        MEVFLTRResponseBody kept;
        if (*bytes) kept.append(**bytes);
        body = kept.text();
        truncated = kept.isTruncated();
      }
    }
    (void)fileManager->removeItem(location);
  }
  publisher->sendFailure(
      MEVFLTRException::httpError(status, std::move(body), std::move(headers), truncated));
  errorHandled = true;
}

void MEVFLTRDownloadDelegate::moveIntoPlace(int status, Headers headers,
                                            const platform::URL& location) {
  // A file at the destination is replaced in one step, never deleted first, so a move that fails
  // leaves it as it was. A directory standing there is not replaced: the move fails on it.
  if (!publisher->claimSuccess()) {
    // The claim comes before the move, so a refused one leaves the destination untouched.
    errorHandled = true;
    publisher->sendFailure(MEVFLTRException::cancelled());
    return;
  }
  if (auto moved = fileManager->moveItem(location, destinationURL,
                                         platform::ExistingDestination::replaceFile);
      !moved) {
    publisher->sendFailure(moved.error());
    return;
  }
  publisher->sendSuccess(totalBytesWritten, status, std::nullopt, std::move(headers));
}

}  // namespace mev

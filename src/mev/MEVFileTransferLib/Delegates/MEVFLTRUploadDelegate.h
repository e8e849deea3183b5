#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "mev/MEVFileTransferLib/Delegates/MEVFLTRBaseDelegate.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRResponseBody.h"
#include "mev/platform/foundation/Data.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"

namespace mev {

/// The session delegate of one upload. Publishes `ongoing` for every body-bytes-sent report
/// (bytes = running total, contentLength = expected total), collects the response body (its first
/// 1 MiB; an httpError then says the body was cut), and at the end publishes `complete` for a
/// status from 200 to 299 or fails the stream with httpError (or with the mapped transport error).
/// A temporary multipart body file, when given, is deleted through `fileManager` once the task has
/// ended.
///
/// Thread rules: every callback runs on the transfer's serial session queue; the fields are
/// touched only there.
class MEVFLTRUploadDelegate : public MEVFLTRBaseDelegate {
 public:
  /// `fileURL` is the file to stream when the transport asks for a body stream, as the caller
  /// gave it. `temporaryBodyFile` is the library's multipart body file, if one was written.
  MEVFLTRUploadDelegate(std::shared_ptr<MEVFLTRPublisher> publisher, bool disableRedirects,
                        platform::URL fileURL,
                        std::shared_ptr<const platform::FileManager> fileManager,
                        std::optional<platform::URL> temporaryBodyFile = std::nullopt)
      : MEVFLTRBaseDelegate(std::move(publisher), disableRedirects),
        fileURL(std::move(fileURL)),
        fileManager(std::move(fileManager)),
        temporaryBodyFile(std::move(temporaryBodyFile)) {}

  void didSendBodyData(platform::net::URLSession& session, platform::net::URLSessionTask& task,
                       std::int64_t bytesSent, std::int64_t totalBytesSent,
                       std::int64_t totalBytesExpectedToSend) override;
  void didReceiveData(platform::net::URLSession& session, platform::net::URLSessionTask& task,
                      const platform::Data& data) override;
  void didCompleteWithError(platform::net::URLSession& session, platform::net::URLSessionTask& task,
                            std::optional<platform::AnyError> error) override;
  /// Prints the line "needNewBodyStream" and answers a fresh stream over `fileURL`'s file.
  void needNewBodyStream(platform::net::URLSession& session, platform::net::URLSessionTask& task,
                         BodyStreamHandler completionHandler) override;

  const platform::URL fileURL;
  const std::shared_ptr<const platform::FileManager> fileManager;
  const std::optional<platform::URL> temporaryBodyFile;
  std::int64_t totalBytesSent = 0;
  /// The response body, kept up to its first 1 MiB (the rest is dropped as it arrives).
  MEVFLTRResponseBody receivedData;

 private:
  void publishOutcome(const platform::net::URLSessionTask& task);
  void removeTemporaryBodyFile() const;
};

}  // namespace mev

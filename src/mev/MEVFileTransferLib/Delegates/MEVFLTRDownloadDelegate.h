#pragma once

#include <cstdint>
#include <memory>

#include "mev/MEVFileTransferLib/Delegates/MEVFLTRBaseDelegate.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/net/URLSessionDownloadTask.h"

namespace mev {

/// The session delegate of one download. Publishes `ongoing` for every write while the response
/// has a success status; when the body is complete, moves it to `destinationURL` (replacing a file
/// there in one step: a failed move leaves it unchanged) and publishes `complete`, or, for a
/// status outside 200 to 299, fails the stream with httpError carrying the body as text (its first
/// 1 MiB, read from the transport's file; the error says when it was cut) and leaves the
/// destination untouched. A transport error fails the stream through `handleCompletion`. The
/// stream ends exactly once. Files are read, removed and moved through `fileManager`.
///
/// Thread rules: every callback runs on the transfer's serial session queue; the fields are
/// touched only there.
class MEVFLTRDownloadDelegate : public MEVFLTRBaseDelegate {
 public:
  MEVFLTRDownloadDelegate(std::shared_ptr<MEVFLTRPublisher> publisher, platform::URL destinationURL,
                          bool disableRedirects,
                          std::shared_ptr<const platform::FileManager> fileManager)
      : MEVFLTRBaseDelegate(std::move(publisher), disableRedirects),
        destinationURL(std::move(destinationURL)),
        fileManager(std::move(fileManager)) {}

  void didWriteData(platform::net::URLSession& session,
                    platform::net::URLSessionDownloadTask& downloadTask, std::int64_t bytesWritten,
                    std::int64_t totalBytesWritten,
                    std::int64_t totalBytesExpectedToWrite) override;
  void didFinishDownloadingTo(platform::net::URLSession& session,
                              platform::net::URLSessionDownloadTask& downloadTask,
                              const platform::URL& location) override;
  void didCompleteWithError(platform::net::URLSession& session, platform::net::URLSessionTask& task,
                            std::optional<platform::AnyError> error) override;

  const platform::URL destinationURL;
  const std::shared_ptr<const platform::FileManager> fileManager;
  std::int64_t totalBytesWritten = 0;
  bool errorHandled = false;

 protected:
  void failWithHttpError(int status, Headers headers, const platform::URL& location);
  void moveIntoPlace(int status, Headers headers, const platform::URL& location);
};

}  // namespace mev

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mev/MEVFileTransferLib/Delegates/MEVFLTRDownloadDelegate.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRPartialDownloads.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRResumedAnswer.h"
#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/MEVFileTransferLib/MEVFLTRTransferControl.h"

namespace mev {

/// The session delegate of one attempt of a download that resumes or checks its digest. Beyond
/// what `MEVFLTRDownloadDelegate` does:
///
/// - resuming (the request asked for the bytes after the `keptBytes` kept): a 206 that the kept
///   bytes' evidence admits (`MEVFLTRResumedAnswer`) has been appended to them, and progress counts
///   the whole file; a 416 with `Content-Range: bytes */keptBytes` means the kept bytes are the
///   whole file, which then goes into place; any other success status has replaced them. An
///   answer the evidence refuses (before its first byte, or a body of the wrong length after)
///   drops what was kept and has the transfer start over from zero. When the attempt ends
///   without success, the bytes received stay as partial data with the answer's validator (none:
///   they are dropped); the record is written when the first bytes arrive, so that a host that
///   is killed leaves partial data too. They go once the file is in place.
/// - checking: a body whose digest is not `checksum.value` fails with checksumMismatch; the
///   destination stays as it was and nothing is kept.
///
/// Thread rules: as `MEVFLTRDownloadDelegate`.
class MEVFLTRControlledDownloadDelegate final : public MEVFLTRDownloadDelegate {
 public:
  struct Resume {
    std::shared_ptr<const MEVFLTRPartialDownloads> partials;
    platform::URL serverURL;
    /// The bytes asked to be resumed after (0: none kept), and their validator.
    std::int64_t keptBytes = 0;
    std::string keptValidator;
    std::optional<std::int64_t> keptTotal;
  };

  MEVFLTRControlledDownloadDelegate(std::shared_ptr<MEVFLTRPublisher> publisher,
                                    platform::URL destinationURL, bool disableRedirects,
                                    std::shared_ptr<const platform::FileManager> fileManager,
                                    std::optional<Resume> resume,
                                    std::optional<MEVFLTRTransferControl::Checksum> checksum)
      : MEVFLTRDownloadDelegate(std::move(publisher), std::move(destinationURL), disableRedirects,
                                std::move(fileManager)),
        resume_(std::move(resume)),
        checksum_(std::move(checksum)) {}

  void didWriteData(platform::net::URLSession& session,
                    platform::net::URLSessionDownloadTask& downloadTask, std::int64_t bytesWritten,
                    std::int64_t totalBytesWritten,
                    std::int64_t totalBytesExpectedToWrite) override;
  void didFinishDownloadingTo(platform::net::URLSession& session,
                              platform::net::URLSessionDownloadTask& downloadTask,
                              const platform::URL& location) override;
  void didCompleteWithError(platform::net::URLSession& session, platform::net::URLSessionTask& task,
                            std::optional<platform::AnyError> error) override;

 private:
  MEVFLTRResumedAnswer::Verdict verdictOn(const platform::net::HTTPURLResponse& response) const;
  bool isResumedAnswer(const platform::net::HTTPURLResponse& response) const;
  std::int64_t sizeOf(const platform::URL& file) const;
  /// The digest mismatch of the body, when a checksum was asked for and does not match.
  std::optional<MEVFLTRException> checksumFailure(std::optional<std::string> actual) const;
  std::optional<std::string> digestOfKeptBytes(const platform::net::URLSessionTask& task) const;
  void finishWithKeptBytes(const platform::net::URLSessionTask& task, int status, Headers headers,
                           const platform::URL& answerBody);
  /// Drops what was kept (and `location`) and has the transfer start over from zero.
  void startOver(std::optional<platform::URL> location);
  void placeFile(int status, Headers headers, const platform::URL& location);
  void failAndDrop(const platform::AnyError& error, const platform::URL& location);
  std::optional<std::string> validatorFor(const platform::net::HTTPURLResponse& response) const;
  /// Writes the record of the data file; false when the answer has no validator (or it fails).
  bool recordPartialData(const platform::net::HTTPURLResponse& response) const;
  void keepForResume(const platform::net::URLSessionTask& task);

  const std::optional<Resume> resume_;
  const std::optional<MEVFLTRTransferControl::Checksum> checksum_;
  std::int64_t offset_ = 0;  // kept bytes before this answer's body
  bool recorded_ = false;    // the record of this answer's partial data is written
};

}  // namespace mev

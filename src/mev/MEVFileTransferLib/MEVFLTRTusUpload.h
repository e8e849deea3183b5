#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mev/MEVFileTransferLib/Delegates/MEVFLTRTusRequestDelegate.h"
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRKeptTusUploads.h"
#include "mev/MEVFileTransferLib/MEVFLTRTusOptions.h"
#include "mev/MEVFileTransferLib/Publishers/MEVFLTRPublisher.h"
#include "mev/platform/foundation/Digest.h"
#include "mev/platform/foundation/FileManager.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/net/URLRequest.h"
#include "mev/platform/net/URLSession.h"
#include "mev/platform/net/URLSessionConfiguration.h"

namespace mev {

/// One file sent to a tus 1.0 server, as the attempts of a `MEVFLTRControlledTransfer`. An
/// attempt is a chain of requests, each carrying `Tus-Resumable: 1.0.0` (but OPTIONS):
///
///   new upload:  OPTIONS endpoint (the server's extensions)  =>  POST endpoint with
///                Upload-Length and Upload-Metadata  =>  201, Location (read against the
///                endpoint) is the upload's URL  =>  PATCH ...
///   known URL:   HEAD url  =>  Upload-Offset n  =>  PATCH url from n (404, 410: a new upload)
///   PATCH:       Upload-Offset, application/offset+octet-stream, the rest of the file or
///                "chunkSize" bytes of it, and Upload-Checksum when the server lists sha256 or
///                sha1; the answer's Upload-Offset must be where the bytes sent end
///                (else offsetMismatch)
///
/// A failed attempt keeps the upload's URL, so the next one (the transfer's retry) asks where the
/// server stands with HEAD and sends only the bytes after that. The stream's values count the
/// bytes the server has (as far as they were sent); its end is `complete` with the upload's URL,
/// the file's size and the last answer's status and body.
///
/// With `resume`, the URL is kept in the container (`MEVFLTRKeptTusUploads`) from its creation
/// until the upload is done, so that an upload started again later, by this process or the next,
/// goes on with HEAD; a file whose size or modification time has changed starts over.
/// `terminate` (a caller's cancel that ends the upload for good) forgets the kept URL and sends
/// DELETE to it when the server lists the termination extension.
///
/// Every file is reached through the file manager, the file itself by descriptor for each PATCH.
/// Thread rules: `attempt` runs one attempt at a time (the controlled transfer's rule); its
/// requests' callbacks run on their sessions' queues; `terminate` from any thread. The state
/// that attempts share is locked.
class MEVFLTRTusUpload : public std::enable_shared_from_this<MEVFLTRTusUpload> {
 public:
  using Keep = std::function<void(std::shared_ptr<platform::net::URLSession>)>;

  struct Setup {
    platform::net::URLSessionConfiguration configuration;
    /// The server's creation endpoint.
    platform::URL endpoint;
    /// The file, cleaned of doubled slashes; its size and modification time when the call came.
    platform::URL file;
    std::int64_t size = 0;
    double modified = 0;
    /// The caller's header fields, sent with every request.
    std::map<std::string, std::string> headers;
    double timeoutInterval = 60;
    bool disableRedirects = false;
    std::optional<std::int64_t> maxBytesPerSecond;
    std::optional<platform::net::URLRequest::StallLimit> stallLimit;
    MEVFLTRTusOptions options;
    std::shared_ptr<const platform::FileManager> fileManager;
    /// Keeps each request's session until it has ended.
    Keep keep;
  };

  /// The server's answers to a checksum failure: retried as a failed request.
  static constexpr std::int64_t checksumMismatchStatus = 460;

  explicit MEVFLTRTusUpload(Setup setup);

  /// Starts an attempt that publishes on `publisher`; null, as its tasks are handed over through
  /// `claimNextTask` one by one.
  std::shared_ptr<platform::net::URLSessionTask> attempt(
      std::shared_ptr<MEVFLTRPublisher> publisher);
  /// The caller gave the upload up: no later call goes on with it.
  void terminate();

 private:
  using Publisher = std::shared_ptr<MEVFLTRPublisher>;
  using Answer = MEVFLTRTusRequestDelegate::Answer;
  using Next = std::function<void(Answer)>;

  void discover(const Publisher& publisher);
  void create(const Publisher& publisher);
  void locate(const Publisher& publisher, platform::URL upload);
  void sendFrom(const Publisher& publisher, platform::URL upload, std::int64_t offset);
  void finish(const Publisher& publisher, const platform::URL& upload, const Answer& answer);

  void learnExtensions(const Answer& answer);
  void adopt(const platform::URL& upload);
  void startOver();
  /// Fails the attempt with what `answer` says went wrong; true when it did.
  bool failed(const Publisher& publisher, const Answer& answer) const;

  platform::net::URLRequest request(const platform::URL& url, std::string method,
                                    bool resumable = true) const;
  std::string metadata() const;
  platform::Result<std::string> checksumOf(platform::Digest::Algorithm algorithm,
                                           std::int64_t offset, std::int64_t length) const;
  /// Sends a request without a body; `next` gets its answer on the request's queue.
  void exchange(const Publisher& publisher, platform::net::URLRequest request, Next next);
  void sendPiece(const Publisher& publisher, platform::net::URLRequest request, std::int64_t offset,
                 std::int64_t length, Next next);
  void run(const Publisher& publisher, const std::shared_ptr<platform::net::URLSession>& session,
           std::shared_ptr<platform::net::URLSessionTask> task);

  const Setup setup_;
  const std::shared_ptr<const MEVFLTRKeptTusUploads> kept_;  // null without resume

  mutable std::mutex mutex_;
  std::optional<platform::URL> upload_;
  bool discovered_ = false;
  bool termination_ = false;
  std::optional<platform::Digest::Algorithm> checksum_;
  bool terminated_ = false;
};

}  // namespace mev

#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "mev/platform/net/DownloadTaskOptions.h"
#include "mev/platform/net/URLSessionTask.h"

namespace mev::platform::net {

/// A task whose response body is written to a temporary file in the file manager's temporary
/// directory and handed to `didFinishDownloadingTo` (or to the task's completion handler); the
/// file is deleted when that callback returns. Its options may send a success body to a
/// resumable file instead and digest it (see `DownloadTaskOptions`).
class URLSessionDownloadTask final : public URLSessionTask {
 public:
  URLSessionDownloadTask(std::uint64_t identifier, URLRequest request,
                         DownloadTaskOptions options = {})
      : URLSessionTask(identifier, std::move(request)), options_(std::move(options)) {}

  const DownloadTaskOptions& options() const { return options_; }
  /// The lower-case hex digest of the success body (see `DownloadTaskOptions::digest`), set before
  /// `didFinishDownloadingTo`; absent when none was asked for or no success body came.
  std::optional<std::string> bodyDigest() const {
    std::lock_guard lock(digestMutex_);
    return bodyDigest_;
  }

 private:
  friend class TaskRunner;
  void setBodyDigest(std::string digest) {
    std::lock_guard lock(digestMutex_);
    bodyDigest_ = std::move(digest);
  }

  const DownloadTaskOptions options_;
  mutable std::mutex digestMutex_;
  std::optional<std::string> bodyDigest_;
};

}  // namespace mev::platform::net

#pragma once

#include "mev/net/URLSessionTask.h"

namespace mev::platform::net {

/// A task whose response body is written to a temporary file in the file manager's temporary
/// directory and handed to `didFinishDownloadingTo` (or to the task's completion handler); the
/// file is deleted when that callback returns.
class URLSessionDownloadTask final : public URLSessionTask {
 public:
  URLSessionDownloadTask(std::uint64_t identifier, URLRequest request)
      : URLSessionTask(identifier, std::move(request)) {}
};

}  // namespace mev::platform::net

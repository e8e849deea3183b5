#pragma once

#include "mev/platform/net/URLSessionTask.h"

namespace mev::platform::net {

/// A task that sends a body from a file, or from the stream its delegate gives in
/// `needNewBodyStream` (a streamed upload), and hands the response body to `didReceiveData` in
/// chunks.
class URLSessionUploadTask final : public URLSessionTask {
 public:
  URLSessionUploadTask(std::uint64_t identifier, URLRequest request)
      : URLSessionTask(identifier, std::move(request)) {}
};

}  // namespace mev::platform::net

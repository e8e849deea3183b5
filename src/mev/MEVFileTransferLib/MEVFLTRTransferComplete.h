#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace mev {

/// The end of a successful transfer.
struct MEVFLTRTransferComplete {
  using Headers = std::map<std::string, std::string>;

  MEVFLTRTransferComplete(std::int64_t totalBytes, std::int64_t responseCode,
                          std::optional<std::string> responseBody = std::nullopt,
                          Headers headers = {})
      : totalBytes(totalBytes),
        responseCode(responseCode),
        responseBody(std::move(responseBody)),
        headers(std::move(headers)) {}

  /// Download: the last running total of bytes written. Upload: of body bytes sent. 0 when no
  /// progress callback came.
  std::int64_t totalBytes;
  /// Status code of the final response; 0 when it was not an HTTP response.
  std::int64_t responseCode;
  /// The response body as UTF-8 text; absent for downloads (the body is the file).
  std::optional<std::string> responseBody;
  /// The response header fields.
  Headers headers;
  /// A resumable upload's URL at its server; absent for every other transfer.
  std::optional<std::string> uploadURL;

  friend bool operator==(const MEVFLTRTransferComplete&, const MEVFLTRTransferComplete&) = default;
};

}  // namespace mev

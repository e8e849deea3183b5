#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mev {

/// How a file goes to a tus 1.0 server (a resumable upload) instead of in one request.
///
///   MEVFLTRTusOptions tus;
///   tus.chunkSize = 8 << 20;                 // PATCH requests of 8 MiB; absent: the whole rest
///   tus.metadata = {{"album", "2024"}};      // Upload-Metadata besides "filename"
///   tus.resume = true;                       // the upload's URL is kept for a later call
///
/// Thread rules: a value type.
struct MEVFLTRTusOptions {
  using Metadata = std::vector<std::pair<std::string, std::string>>;

  std::optional<std::int64_t> chunkSize;
  /// Keys are tokens without blanks or commas; "filename" here takes the place of the file's name.
  Metadata metadata;
  /// Keeps the upload's URL in the container until it is done, so that the same upload started
  /// again (after a stop, or by a new process) goes on where the server stands.
  bool resume = false;
};

}  // namespace mev

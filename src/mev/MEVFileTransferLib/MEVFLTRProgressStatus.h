#pragma once

#include <cstdint>

namespace mev {

/// Progress of a running transfer.
struct MEVFLTRProgressStatus {
  MEVFLTRProgressStatus(std::int64_t bytes, std::int64_t contentLength, bool lengthComputable)
      : bytes(bytes), contentLength(contentLength), lengthComputable(lengthComputable) {}

  /// Bytes moved so far: the running total, not the last increment.
  std::int64_t bytes;
  /// The total the transport expects to move; -1 when it does not know.
  std::int64_t contentLength;
  /// True on every status the library produces, even with a contentLength of -1.
  bool lengthComputable;

  friend bool operator==(const MEVFLTRProgressStatus&, const MEVFLTRProgressStatus&) = default;
};

}  // namespace mev

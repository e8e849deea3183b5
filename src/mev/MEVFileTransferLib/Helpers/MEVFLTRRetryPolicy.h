#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "mev/MEVFileTransferLib/MEVFLTRException.h"
#include "mev/MEVFileTransferLib/MEVFLTRTransferControl.h"

namespace mev {

/// Whether a failed attempt is tried again, and after how long.
///
/// Retried: a connection error (no network, time-out, refused or lost connection) and the HTTP
/// statuses 408, 429, 500, 502, 503 and 504. The wait before retry k (0 for the first) is
/// `delay` · 2^k, at most `maxDelay`; a Retry-After of the answer (seconds, or an HTTP date)
/// takes its place, still at most `maxDelay`.
///
///   waitBefore(httpError(503), 0, {3, 1000, 30000}, now)                 => 1000 ms
///   waitBefore(httpError(503), 2, {3, 1000, 30000}, now)                 => 4000 ms
///   waitBefore(httpError(429, Retry-After: 2), 0, {3, 1000, 30000}, now) => 2000 ms
///   waitBefore(httpError(404), 0, ...)                                  => absent
///   waitBefore(anything, 3, {3, ...}, now)                              => absent (none left)
///
/// Thread rules: stateless.
class MEVFLTRRetryPolicy {
 public:
  /// `alsoRetried`: statuses retried as well, for a transfer whose server gives them a meaning.
  [[nodiscard]] static std::optional<std::chrono::milliseconds> waitBefore(
      const MEVFLTRException& failure, int retriesDone, const MEVFLTRTransferControl::Retry& retry,
      double nowSecondsSince1970, std::span<const std::int64_t> alsoRetried = {});

  [[nodiscard]] static bool isRetryable(const MEVFLTRException& failure,
                                        std::span<const std::int64_t> alsoRetried = {});
};

}  // namespace mev

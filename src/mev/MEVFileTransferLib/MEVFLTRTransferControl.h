#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mev/platform/foundation/Digest.h"

namespace mev {

/// How a caller steers one transfer beyond its HTTP options. The default value changes nothing:
/// one attempt, no partial data kept, no digest, no rate limit, the idle timeout alone.
///
///   MEVFLTRTransferControl control;
///   control.resume = true;                          // downloads only
///   control.retry = {3, 1000, 30000};               // 3 more attempts, waits 1 s, 2 s, 4 s
///   control.checksum = {{Digest::Algorithm::sha256, "e3b0…"}};   // downloads only
///   control.maxBytesPerSecond = 1 << 20;
///   control.stall = {{1024, 10}};                   // < 1 KiB/s for 10 s in a row: timedOut
///   control.segments = 8;                           // downloads only: up to 8 ranges at once
///
/// Thread rules: a value type.
struct MEVFLTRTransferControl {
  /// The longest wait between attempts, in milliseconds (one day): larger delays, maxDelays and
  /// Retry-After values count as this.
  static constexpr std::int64_t longestWait = 24 * 3600 * 1000;
  /// The longest stall window, in seconds (one day).
  static constexpr std::int64_t longestStall = 24 * 3600;

  struct Retry {
    /// Attempts after the first (0 to 10).
    int count = 0;
    /// The first wait, in milliseconds; it doubles after every failed attempt.
    std::int64_t delay = 1000;
    /// The longest wait, in milliseconds, a Retry-After included.
    std::int64_t maxDelay = 30000;
  };
  struct Checksum {
    platform::Digest::Algorithm algorithm = platform::Digest::Algorithm::sha256;
    /// Lower-case hex of the expected digest.
    std::string value;
  };
  struct Stall {
    std::int64_t bytesPerSecond = 0;
    std::int64_t seconds = 0;
  };

  /// A download that ends without success keeps its bytes for the next resuming download of the
  /// same URL and destination.
  bool resume = false;
  Retry retry;
  std::optional<Checksum> checksum;
  std::optional<std::int64_t> maxBytesPerSecond;
  std::optional<Stall> stall;
  /// A download whose server allows ranges comes in up to this many ranges at once (1 to
  /// `mostSegments`; 1: one stream).
  int segments = 1;
  static constexpr int mostSegments = 16;
};

}  // namespace mev

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "mev/platform/foundation/Data.h"

namespace mev {

/// The part of a response body that the library keeps for its results (an error's body, an
/// upload's response): the first `limit` bytes. The rest is counted as it arrives and dropped, so
/// a large error page costs no memory; the cut never splits a UTF-8 character.
///
///   body.append(200 MB of "x");  body.text()  => the first 1 MiB of "x", body.isTruncated()
///   body.append("héllo");        body.text()  => "héllo", not truncated
///   body.append({0xFF});         body.text()  => absent (not UTF-8)
///
/// Thread rules: a value; one thread at a time.
class MEVFLTRResponseBody {
 public:
  static constexpr std::size_t limit = std::size_t{1} << 20;

  void append(const std::uint8_t* bytes, std::size_t count);
  void append(const platform::Data& bytes) { append(bytes.data(), bytes.size()); }

  /// True when bytes beyond the limit were dropped.
  bool isTruncated() const { return truncated_; }
  /// The kept bytes as UTF-8 text; absent when they are not valid UTF-8.
  std::optional<std::string> text() const;

 private:
  platform::Data kept_;
  bool truncated_ = false;
};

}  // namespace mev

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mev/platform/net/HTTPURLResponse.h"

namespace mev {

/// What the answer to a resumed request (`Range: bytes=kept-`, `If-Range: validator`) says of the
/// bytes kept before it, judged before any of its body is kept:
///
///   kept 1000 of 300000, validator "v1":
///   206 bytes 1000-299999/300000, Content-Length 299000, ETag "v1"   => appends
///   206 bytes 1000-299999/300000, Content-Length 4000                => startOver
///   206 bytes 500-299999/300000 | bytes 1000-zzz | .../999 | ETag "v9" => startOver
///   416 bytes */1000 (kept 1000)                                      => keptIsWhole
///   416 bytes */1048576 | 416 without Content-Range                   => startOver
///   200                                                               => replaces
///
/// A 206 appends only with a Content-Range that starts at the kept length and runs to the end of
/// the file, whose total matches the recorded one (when both are known), whose length matches
/// the Content-Length (when there is one), and a validator equal to the one sent (when the answer
/// carries one). `bodyEnds` checks after the body what its header fields could not: that the
/// file holds exactly what the range promised.
///
/// Thread rules: a value type.
class MEVFLTRResumedAnswer {
 public:
  enum class Verdict { appends, keptIsWhole, replaces, startOver, other };

  struct Range {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<std::int64_t> total;  // absent for "*"
  };

  MEVFLTRResumedAnswer(std::int64_t keptBytes, std::optional<std::int64_t> recordedTotal,
                       std::string validator)
      : keptBytes_(keptBytes), recordedTotal_(recordedTotal), validator_(std::move(validator)) {}

  /// The answer's verdict, `kept` being what the kept file holds now. `other`: not a success
  /// status, nor a 416 (an error of its own).
  [[nodiscard]] Verdict judge(const platform::net::HTTPURLResponse& answer,
                              std::int64_t kept) const;
  [[nodiscard]] Verdict judge(const platform::net::HTTPURLResponse& answer) const {
    return judge(answer, keptBytes_);
  }
  /// After an appended body: whether the file's `fileSize` is the one the range promised.
  [[nodiscard]] static bool bodyEnds(const platform::net::HTTPURLResponse& answer,
                                     std::int64_t fileSize);

  /// "bytes F-L/T" or "bytes F-L/*"; absent for anything else (L before F, L at or past T).
  [[nodiscard]] static std::optional<Range> contentRange(std::string_view text);
  /// T of "bytes */T".
  [[nodiscard]] static std::optional<std::int64_t> unsatisfiedTotal(std::string_view text);
  /// The total size of the file an answer describes: a Content-Range's total, else for a 200 its
  /// Content-Length; absent when it does not say.
  [[nodiscard]] static std::optional<std::int64_t> totalOf(
      const platform::net::HTTPURLResponse& answer);

 private:
  bool validatorMatches(const platform::net::HTTPURLResponse& answer) const;

  const std::int64_t keptBytes_;
  const std::optional<std::int64_t> recordedTotal_;
  const std::string validator_;
};

}  // namespace mev

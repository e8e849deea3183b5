/*
 * Decides from an answer's status and header fields whether its body continues the bytes already
 * kept. Two small parsers read Content-Range and yield absent for malformed text, so judge treats
 * a damaged field like a missing one. judge needs the answer's fields alone and can run before the
 * body is written, while bodyEnds needs the file's size after it.
 */
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRResumedAnswer.h"

#include <charconv>

namespace mev {

namespace {

// A whole decimal number of at most 18 digits (no sign, no spaces), so that sums cannot overflow.
std::optional<std::int64_t> number(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end check is what refuses "12x".
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<MEVFLTRResumedAnswer::Range> MEVFLTRResumedAnswer::contentRange(
    std::string_view text) {
  if (!text.starts_with("bytes ")) return std::nullopt;
  text.remove_prefix(6);
  const auto dash = text.find('-');
  const auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  // For "1000-299999/300000" the dash is at 4 and the slash at 11, so the middle piece is 11 - 4 -
  // 1 = 6 characters, "299999".
  auto first = number(text.substr(0, dash));
  auto last = number(text.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *last < *first) return std::nullopt;
  const std::string_view totalText = text.substr(slash + 1);
  Range range{*first, *last, std::nullopt};
  if (totalText == "*") return range;
  range.total = number(totalText);
  // Positions count from zero, so a total of 300000 allows a last position of at most 299999.
  if (!range.total || *last >= *range.total) return std::nullopt;
  return range;
}

std::optional<std::int64_t> MEVFLTRResumedAnswer::unsatisfiedTotal(std::string_view text) {
  if (!text.starts_with("bytes */")) return std::nullopt;
  return number(text.substr(8));
}

std::optional<std::int64_t> MEVFLTRResumedAnswer::totalOf(
    const platform::net::HTTPURLResponse& answer) {
  if (auto text = answer.value("Content-Range")) {
    // A "*" total stays absent here instead of falling back to Content-Length, which for a partial
    // answer counts only the part.
    if (auto range = contentRange(*text)) return range->total;
    return unsatisfiedTotal(*text);
  }
  if (answer.statusCode() == 200 && answer.expectedContentLength() >= 0) {
    return answer.expectedContentLength();
  }
  return std::nullopt;
}

MEVFLTRResumedAnswer::Verdict MEVFLTRResumedAnswer::judge(
    const platform::net::HTTPURLResponse& answer, std::int64_t kept) const {
  const int status = answer.statusCode();
  auto knownTotalIs = [&](std::int64_t total) {
    return !recordedTotal_ || *recordedTotal_ == total;
  };
  auto rangeText = answer.value("Content-Range");
  if (status == 416) {
    auto total = rangeText ? unsatisfiedTotal(*rangeText) : std::nullopt;
    // All the sizes must agree: the server's total, the file now and the length the request was
    // made for.
    const bool whole = total && *total == kept && kept == keptBytes_ && knownTotalIs(*total);
    return whole ? Verdict::keptIsWhole : Verdict::startOver;
  }
  if (status < 200 || status > 299) return Verdict::other;
  if (status != 206) return Verdict::replaces;
  auto range = rangeText ? contentRange(*rangeText) : std::nullopt;
  // A file whose length has changed since the request no longer ends where this body starts.
  if (!range || range->first != kept || kept != keptBytes_) return Verdict::startOver;
  if (range->total && (range->last != *range->total - 1 || !knownTotalIs(*range->total))) {
    return Verdict::startOver;
  }
  const std::int64_t length = answer.expectedContentLength();
  // Both ends are inclusive: 1000 to 299999 is 299000 bytes. A negative length means that none was
  // told.
  if (length >= 0 && length != range->last - range->first + 1) return Verdict::startOver;
  if (!validatorMatches(answer)) return Verdict::startOver;
  return Verdict::appends;
}

bool MEVFLTRResumedAnswer::bodyEnds(const platform::net::HTTPURLResponse& answer,
                                    std::int64_t fileSize) {
  auto text = answer.value("Content-Range");
  auto range = text ? contentRange(*text) : std::nullopt;
  // Without a readable range nothing was promised, so the result is false.
  return range && fileSize == range->last + 1;
}

// An If-Range names an entity tag (quoted) or a date; the answer's field of the same kind, when
// it has one, must name the same.
bool MEVFLTRResumedAnswer::validatorMatches(const platform::net::HTTPURLResponse& answer) const {
  const bool entityTag = validator_.starts_with('"') || validator_.starts_with("W/");
  auto carried = answer.value(entityTag ? "ETag" : "Last-Modified");
  return !carried || *carried == validator_;
}

}  // namespace mev

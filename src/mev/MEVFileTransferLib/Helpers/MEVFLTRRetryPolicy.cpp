/*
 * Turns a failed attempt into a wait before the next one, or into absent when it should not be
 * repeated. waitBefore first asks isRetryable, then computes a doubling delay, lets a readable
 * Retry-After replace it, and caps the result last, so that the cap holds for both. The caller
 * supplies the retry count and the current time, as nothing is stored between calls.
 */
#include "mev/MEVFileTransferLib/Helpers/MEVFLTRRetryPolicy.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "mev/platform/net/HttpDate.h"

namespace mev {

namespace {

using platform::URLErrorCode;

bool isConnectionFailure(const MEVFLTRException::Cause& cause) {
  // Codes have meaning only within their domain, so the domain is checked before the cast.
  if (!cause || cause->domain() != platform::urlErrorDomain) return false;
  switch (static_cast<URLErrorCode>(cause->code())) {
    case URLErrorCode::timedOut:
    case URLErrorCode::notConnectedToInternet:
    case URLErrorCode::cannotConnectToHost:
    case URLErrorCode::networkConnectionLost:
      return true;
    default:
      return false;
  }
}

bool isRetryableStatus(std::int64_t status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
         status == 504;
}

std::optional<std::string> retryAfterOf(const MEVFLTRException::HttpError& error) {
  if (!error.headers) return std::nullopt;
  for (const auto& [name, value] : *error.headers) {
    // The size is compared first because std::equal reads as many characters of the literal as the
    // name has. Only the name is lowered, so the literal must stay in lower case.
    if (name.size() == 11 && std::equal(name.begin(), name.end(), "retry-after",
                                        [](char a, char b) { return std::tolower(a) == b; })) {
      return value;
    }
  }
  return std::nullopt;
}

// Retry-After as whole seconds, or as the HTTP date to wait for.
std::optional<double> retryAfterSeconds(std::string_view text, double now) {
  std::int64_t seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error == std::errc() && end == text.data() + text.size() && seconds >= 0) {
    return static_cast<double>(seconds);
  }
  // More seconds than a number holds: as long as the longest wait allows.
  if (error == std::errc::result_out_of_range && end == text.data() + text.size()) {
    // Infinity survives the later conversion to milliseconds and is then cut to the longest wait.
    return HUGE_VAL;
  }
  auto date = platform::net::secondsSince1970OfHttpDate(text);
  if (!date) return std::nullopt;
  // A date already past gives 0, an immediate retry, not a negative wait.
  return std::max(0.0, *date - now);
}

}  // namespace

bool MEVFLTRRetryPolicy::isRetryable(const MEVFLTRException& failure,
                                     std::span<const std::int64_t> alsoRetried) {
  if (const auto* http = failure.payload<MEVFLTRException::HttpError>()) {
    // The caller's list can only add statuses; it cannot take away a built-in one.
    return isRetryableStatus(http->responseCode) ||
           std::find(alsoRetried.begin(), alsoRetried.end(), http->responseCode) !=
               alsoRetried.end();
  }
  return failure.payload<MEVFLTRException::ConnectionError>() ||
         (failure.payload<MEVFLTRException::TransferError>() &&
          isConnectionFailure(failure.cause()));
}

std::optional<std::chrono::milliseconds> MEVFLTRRetryPolicy::waitBefore(
    const MEVFLTRException& failure, int retriesDone, const MEVFLTRTransferControl::Retry& retry,
    double nowSecondsSince1970, std::span<const std::int64_t> alsoRetried) {
  // With a count of 3, retriesDone may be 0, 1 or 2 here.
  if (retriesDone >= retry.count || !isRetryable(failure, alsoRetried)) return std::nullopt;
  // Within a day, so that a huge value or Retry-After waits long instead of overflowing.
  const double maxDelay = static_cast<double>(
      std::clamp<std::int64_t>(retry.maxDelay, 0, MEVFLTRTransferControl::longestWait));
  // Computed as a double, so many doublings cannot overflow an integer: 1000 ms after 5 retries
  // gives 32000, which a maxDelay of 30000 then cuts.
  double wait = static_cast<double>(std::max<std::int64_t>(retry.delay, 0)) *
                std::pow(2.0, static_cast<double>(retriesDone));
  if (const auto* http = failure.payload<MEVFLTRException::HttpError>()) {
    if (auto header = retryAfterOf(*http)) {
      // An unreadable value keeps the doubled delay. A readable one may also shorten the wait.
      if (auto seconds = retryAfterSeconds(*header, nowSecondsSince1970)) wait = *seconds * 1000;
    }
  }
  // The minimum is taken before the cast, since converting a double too large for the integer type
  // is undefined.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(wait, maxDelay)));
}

}  // namespace mev

/*
 * Checks, from one table of failures, how long the retry policy waits before the next attempt. The
 * policy gets the failure, the retries already done, the limits and a fixed current time, so no
 * case sleeps or reads the machine's clock. An empty optional means no further attempt, which is
 * not the same as a wait of 0 ms, an attempt at once.
 */
#include <gtest/gtest.h>

#include "mev/MEVFileTransferLib/Helpers/MEVFLTRRetryPolicy.h"
#include "mev/platform/net/URLError.h"

namespace mev {
namespace {

using namespace std::chrono_literals;
using E = MEVFLTRException;
using platform::URLErrorCode;
using platform::net::urlError;

// 2015-10-21 07:28:00 UTC.
constexpr double now = 1445412480;

TEST(MEVFLTRRetryPolicyTest, WhatIsRetriedAndAfterHowLong) {
  // The three numbers are the retries allowed, the first wait and the longest wait in
  // milliseconds. After two retries the wait is 1000 * 2 * 2 = 4000 here, while the limits below
  // cut it to 2500.
  const MEVFLTRTransferControl::Retry retry{3, 1000, 30000};
  const MEVFLTRTransferControl::Retry capped{5, 1000, 2500};
  auto after = [](const char* value) { return E::Headers{{"Retry-After", value}}; };
  struct Case {
    const char* name;
    E failure;
    int retriesDone;
    MEVFLTRTransferControl::Retry retry;
    std::optional<std::chrono::milliseconds> wait;
  };
  // A readable Retry-After replaces the doubling wait instead of adding to it, but maxDelay still
  // bounds it: 3600 s becomes 2500 ms. Being a server error is not enough for a retry, since 501
  // gets none.
  const Case cases[] = {
      {"503, first wait", E::httpError(503, std::nullopt, E::Headers{}), 0, retry, 1000ms},
      {"503, third wait doubles twice", E::httpError(503), 2, retry, 4000ms},
      {"doubling stops at maxDelay", E::httpError(500), 2, capped, 2500ms},
      {"none left", E::httpError(503), 3, retry, std::nullopt},
      {"408", E::httpError(408), 0, retry, 1000ms},
      {"429 with Retry-After seconds", E::httpError(429, std::nullopt, after("7")), 0, retry,
       7000ms},
      {"Retry-After as a date, 20 s ahead",
       E::httpError(503, std::nullopt, after("Wed, 21 Oct 2015 07:28:20 GMT")), 0, retry, 20000ms},
      {"Retry-After in the past: at once",
       E::httpError(503, std::nullopt, after("Wed, 21 Oct 2015 07:00:00 GMT")), 0, retry, 0ms},
      {"Retry-After capped by maxDelay", E::httpError(503, std::nullopt, after("3600")), 0, capped,
       2500ms},
      {"Retry-After unreadable: the doubling wait", E::httpError(503, std::nullopt, after("soon")),
       1, retry, 2000ms},
      {"timed out", E::connectionError(urlError(URLErrorCode::timedOut)), 0, retry, 1000ms},
      {"refused connection", E::transferError(urlError(URLErrorCode::cannotConnectToHost)), 0,
       retry, 1000ms},
      {"lost connection", E::transferError(urlError(URLErrorCode::networkConnectionLost)), 0, retry,
       1000ms},
      {"404", E::httpError(404), 0, retry, std::nullopt},
      {"501", E::httpError(501), 0, retry, std::nullopt},
      {"host not found", E::transferError(urlError(URLErrorCode::cannotFindHost)), 0, retry,
       std::nullopt},
      {"cancelled", E::cancelled(), 0, retry, std::nullopt},
      {"checksum mismatch", E::checksumMismatch("a", "b"), 0, retry, std::nullopt},
      {"no retries asked for", E::httpError(503), 0, MEVFLTRTransferControl::Retry{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MEVFLTRRetryPolicy::waitBefore(c.failure, c.retriesDone, c.retry, now), c.wait);
  }
}

}  // namespace
}  // namespace mev

/*
 * Takes cookies out of responses, holds them in one list and picks those that match a request's
 * URL. Expired cookies are purged under the same lock as the storing or reading, so a reader does
 * not get one that had run out by then.
 */
#include "mev/platform/http/CookieStore.h"

#include <algorithm>

#include "mev/platform/foundation/Clock.h"
#include "mev/platform/net/HeaderName.h"

namespace mev::platform::http {

CookieStore::CookieStore(Clock clock) : clock_(std::move(clock)) {}

double CookieStore::now() const {
  // Calling an empty std::function would throw, hence the test.
  return clock_ ? clock_() : wallClockNow();
}

void CookieStore::setCookies(const net::HTTPURLResponse& response) {
  for (const auto& [name, value] : response.headerFields()) {
    if (net::sameHeaderName(name, "Set-Cookie")) setCookie(value, response.url());
  }
}

void CookieStore::setCookie(std::string_view setCookie, const URL& from) {
  // One clock reading serves parsing, the expiry test and the purge, so the three agree.
  double time = now();
  auto cookie = HTTPCookie::parse(setCookie, from, time, publicSuffixes_);
  if (!cookie) return;
  std::lock_guard lock(mutex_);
  auto same = std::find_if(cookies_.begin(), cookies_.end(),
                           [&](const HTTPCookie& held) { return held.sameIdentity(*cookie); });
  // Erasing and appending moves a replaced cookie to the end of the stored order.
  if (same != cookies_.end()) cookies_.erase(same);
  // An expired cookie only removes the one it replaces.
  if (!cookie->isExpired(time)) cookies_.push_back(*std::move(cookie));
  dropExpired(time);
}

std::optional<std::string> CookieStore::cookieHeader(const URL& url) {
  std::vector<const HTTPCookie*> matching;
  std::lock_guard lock(mutex_);
  // The purge comes before pointers into cookies_ are taken, since erasing would invalidate them;
  // the lock keeps them valid until the header is built.
  dropExpired(now());
  for (const HTTPCookie& cookie : cookies_) {
    if (cookie.matches(url)) matching.push_back(&cookie);
  }
  if (matching.empty()) return std::nullopt;
  // Longer paths first; among equal paths the order stored stands.
  std::stable_sort(matching.begin(), matching.end(), [](const HTTPCookie* a, const HTTPCookie* b) {
    return a->path.size() > b->path.size();
  });
  std::string header;
  for (const HTTPCookie* cookie : matching) {
    if (!header.empty()) header += "; ";
    header += cookie->name + "=" + cookie->value;
  }
  return header;
}

std::vector<HTTPCookie> CookieStore::cookies() {
  std::lock_guard lock(mutex_);
  dropExpired(now());
  return cookies_;
}

void CookieStore::dropExpired(double now) {
  std::erase_if(cookies_, [now](const HTTPCookie& cookie) { return cookie.isExpired(now); });
}

}  // namespace mev::platform::http

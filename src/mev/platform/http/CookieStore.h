#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mev/platform/foundation/URL.h"
#include "mev/platform/http/HTTPCookie.h"
#include "mev/platform/net/HTTPURLResponse.h"

namespace mev::platform::http {

/// The cookies that servers set through Set-Cookie, kept in memory for as long as the store lives
/// (the bridge's instance configuration holds one for the process) and sent back with later
/// requests to the same site.
///
///   store.setCookies(response of "http://h.test/a/b" with "Set-Cookie: s=1", "t=2; Path=/")
///   store.cookieHeader("http://h.test/a/c")  => "s=1; t=2"
///   store.cookieHeader("http://h.test/x")    => "t=2"       (s=1 has the path "/a")
///   store.cookieHeader("http://other.test/") => absent
///
/// A Domain attribute that is a public suffix ("co.uk") is refused: the cookie stays with the host
/// that set it. A cookie replaces an earlier one of the same name, domain and path; an expired one
/// (Max-Age <= 0, or Expires in the past) removes it. Expired cookies are dropped whenever the
/// store is used. Secure cookies go to https only.
///
/// Thread rules: every member may be called from any thread; one lock guards the cookies.
class CookieStore {
 public:
  using Clock = std::function<double()>;

  /// `clock` gives seconds since 1970; the wall clock unless a test sets another.
  explicit CookieStore(Clock clock = {});

  /// Stores the cookies of every Set-Cookie field of the response, each taken as set by the
  /// response's URL.
  void setCookies(const net::HTTPURLResponse& response);
  /// Stores one Set-Cookie field value as received from `from`.
  void setCookie(std::string_view setCookie, const URL& from);

  /// The cookies that go with a request to `url`, longest path first, as a Cookie header value;
  /// absent when there are none.
  std::optional<std::string> cookieHeader(const URL& url);
  /// Every cookie held now (expired ones dropped), in the order stored.
  std::vector<HTTPCookie> cookies();

 private:
  double now() const;
  // Call with the lock held.
  void dropExpired(double now);

  Clock clock_;
  const PublicSuffixList publicSuffixes_;
  std::mutex mutex_;
  std::vector<HTTPCookie> cookies_;
};

}  // namespace mev::platform::http

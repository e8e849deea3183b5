#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mev/platform/foundation/URL.h"
#include "mev/platform/http/PublicSuffixList.h"

namespace mev::platform::http {

/// One cookie as a server set it, after the rules of RFC 6265 were applied to its attributes.
///
///   parse("a=1; Path=/p; Max-Age=60", "http://h.test/x/y", now=1000)
///     => name "a", value "1", domain "h.test", hostOnly, path "/p", expires 1060
///   parse("a=1; Domain=.test", "http://h.test/") => domain "test" is a public suffix, so the
///     cookie stays host-only for "h.test"
///   parse("a=1; Domain=co.uk", "http://shop.co.uk/") => host-only for "shop.co.uk" (public suffix)
///   parse("a=1; Domain=other.test", "http://h.test/") => host-only for "h.test"
///   parse("=1", ...) / parse("novalue", ...) => absent
///
/// Thread rules: a value type.
struct HTTPCookie {
  std::string name;
  std::string value;
  /// Lower case, without a leading ".".
  std::string domain;
  /// True when the cookie goes back to `domain` alone; false when a Domain attribute widened it
  /// to the domain's subdomains too.
  bool hostOnly = true;
  std::string path = "/";
  bool secure = false;
  /// Seconds since 1970; absent for a cookie that lasts as long as the process.
  std::optional<double> expires;

  /// The cookie of one Set-Cookie field value received from `from`, at `now` (seconds since
  /// 1970); a Domain attribute naming one of `publicSuffixes` is refused. Absent when the field
  /// holds no cookie.
  static std::optional<HTTPCookie> parse(std::string_view setCookie, const URL& from, double now,
                                         const PublicSuffixList& publicSuffixes);

  bool isExpired(double now) const { return expires && *expires <= now; }
  /// Whether the cookie goes with a request to `url`: domain, path and scheme rules.
  bool matches(const URL& url) const;
  /// Same name, domain and path: a later cookie replaces an earlier one.
  bool sameIdentity(const HTTPCookie& other) const {
    return name == other.name && domain == other.domain && path == other.path;
  }
};

}  // namespace mev::platform::http

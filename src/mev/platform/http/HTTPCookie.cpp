/*
 * Parses one Set-Cookie field into a cookie and decides whether a cookie goes with a URL. parse
 * splits the field at ";", takes name and value from the first part, sets domain and path from the
 * responding URL, then lets the attributes adjust them in order. An attribute that cannot be used
 * is passed over and does not cost the cookie. Hosts and Domain attributes are lower-cased before
 * they are compared, so the domain helpers can compare bytes.
 */
#include "mev/platform/http/HTTPCookie.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <vector>

namespace mev::platform::http {

namespace {

std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool sameLetters(std::string_view a, std::string_view b) {
  return lowercased(a) == lowercased(b);
}

// Gives at least one part even for empty text, which parse relies on when it takes the front.
// "a;;b" gives "a", "" and "b". The parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// All or nothing: "12x", empty text and a value beyond int's range give absent.
std::optional<int> number(std::string_view digits) {
  int value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A cookie date after RFC 6265 section 5.1.1, in its common forms:
//   "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"
// Ours rather than libcurl's curl_getdate, which reads these dates by other rules: it applies
// zone offsets ("+0200") where cookie dates are always UTC, accepts years before 1601, and
// refuses a date with a word it does not know ("1994 Nov 06 08:49:37 foo"). The store is ours
// too: libcurl's cookie engine tells which cookies go with a URL only by making the transfer.
std::optional<double> cookieDate(std::string_view text) {
  static constexpr std::string_view months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  // Each token goes to the first field that is still open and accepts its form; one that fits none
  // is skipped. In "06 Nov 94", 06 becomes the day, and 94 finds the day taken and becomes the
  // year.
  std::optional<int> hour, minute, second, day, month, year;
  std::size_t i = 0;
  while (i < text.size()) {
    auto delimiter = [](char c) {
      // The colon is no delimiter, so "08:49:37" stays one token.
      return !std::isalnum(static_cast<unsigned char>(c)) && c != ':';
    };
    while (i < text.size() && delimiter(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !delimiter(text[i])) ++i;
    std::string_view token = text.substr(start, i - start);
    // Empty only when nothing but delimiters was left, so i is at the end and the loop stops.
    if (token.empty()) continue;
    if (!hour && token.find(':') != std::string_view::npos) {
      auto parts = split(token, ':');
      if (parts.size() == 3 && allDigits(parts[0]) && allDigits(parts[1]) && allDigits(parts[2]) &&
          parts[0].size() <= 2 && parts[1].size() <= 2 && parts[2].size() <= 2) {
        hour = number(parts[0]), minute = number(parts[1]), second = number(parts[2]);
        continue;
      }
    }
    if (!day && allDigits(token) && token.size() <= 2) {
      day = number(token);
      continue;
    }
    if (!month && token.size() >= 3) {
      // Three letters decide: "November" reads like "Nov", while "Sunday" matches no month and is
      // skipped.
      std::string prefix = lowercased(token.substr(0, 3));
      auto found = std::find(std::begin(months), std::end(months), prefix);
      if (found != std::end(months)) {
        month = static_cast<int>(found - std::begin(months)) + 1;
        continue;
      }
    }
    if (!year && allDigits(token) && token.size() >= 2 && token.size() <= 4) {
      year = number(token);
      // Short years: 94 becomes 1994 and 37 becomes 2037, while 1994 stays as it is.
      if (*year >= 70 && *year <= 99) *year += 1900;
      if (*year < 70) *year += 2000;
    }
  }
  // hour answers for minute and second too, as the three are set together.
  if (!hour || !day || !month || !year) return std::nullopt;
  if (*day < 1 || *day > 31 || *year < 1601 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses days that the month lacks, such as 31 Feb, which pass the range test above.
  if (!date.ok()) return std::nullopt;
  // Counted as UTC: 2 Jan 1970 00:01:00 gives 86400 + 60 = 86460.
  auto seconds = sys_days(date).time_since_epoch() + hours(*hour) + minutes(*minute) +
                 std::chrono::seconds(*second);
  return static_cast<double>(duration_cast<std::chrono::seconds>(seconds).count());
}

bool isIPAddress(std::string_view host) {
  if (host.find(':') != std::string_view::npos || host.starts_with('[')) return true;  // IPv6
  return !host.empty() && std::all_of(host.begin(), host.end(),
                                      [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// RFC 6265 section 5.1.3: identical, or a subdomain of a name.
bool domainMatches(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  if (isIPAddress(host) || domain.empty()) return false;
  // The character before the suffix must be a dot: "a.h.test" lies inside "h.test", "ah.test" does
  // not. The size test comes first so that the index cannot wrap below zero.
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// RFC 6265 section 5.1.4: the directory of the request path.
std::string defaultPath(std::string_view requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return "/";
  // "/x/y" gives "/x", "/x/y/" gives "/x/y" and "/x" gives "/".
  auto last = requestPath.rfind('/');
  if (last == 0) return "/";
  return std::string(requestPath.substr(0, last));
}

bool pathMatches(std::string_view requestPath, std::string_view cookiePath) {
  if (requestPath.empty()) requestPath = "/";
  if (requestPath == cookiePath) return true;
  if (!requestPath.starts_with(cookiePath)) return false;
  // The request path starts with the cookie path and differs from it, so it is longer and the
  // index is in range. "/a" covers "/a/b" but not "/ab".
  return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

// Domain attribute: accepted when the responding host lies inside it. A public suffix ("com",
// "co.uk", "github.io", any single label) is refused, even when it is the host itself, so that a
// cookie cannot cover every site registered under it; such a cookie stays with its host.
void applyDomain(HTTPCookie& cookie, std::string_view attribute,
                 const PublicSuffixList& publicSuffixes) {
  std::string domain = lowercased(attribute);
  if (domain.starts_with('.')) domain.erase(0, 1);
  if (domain.empty() || publicSuffixes.isPublicSuffix(domain)) return;
  // A response from "a.h.test" may name "h.test", but not its sibling "b.h.test".
  if (domain != cookie.domain && !domainMatches(cookie.domain, domain)) return;
  cookie.domain = std::move(domain);
  // Also reached when the attribute names the host itself, so "Domain=h.test" sent by h.test opens
  // the cookie to "a.h.test".
  cookie.hostOnly = false;
}

// Returns whether the value was usable. On false the cookie is unchanged, and parse may still take
// its expiry from Expires.
bool applyMaxAge(HTTPCookie& cookie, std::string_view attribute, double now) {
  std::string_view digits = attribute.starts_with('-') ? attribute.substr(1) : attribute;
  // Lets through digits with at most one leading minus, so "+5", "1.5" and an empty value are
  // refused.
  if (!allDigits(digits)) return false;
  std::int64_t seconds = 0;
  auto [end, error] =
      std::from_chars(attribute.data(), attribute.data() + attribute.size(), seconds);
  // On overflow from_chars leaves seconds at 0, which would expire the cookie. The sign decides
  // instead: a huge age becomes a far-off expiry, a hugely negative one expires at once.
  if (error == std::errc::result_out_of_range) {
    seconds = attribute.starts_with('-') ? -1 : std::numeric_limits<std::int64_t>::max() / 2;
  } else if (error != std::errc() || end != attribute.data() + attribute.size()) {
    return false;
  }
  // Zero and negative ages expire the cookie at once.
  cookie.expires = seconds <= 0 ? 0.0 : now + static_cast<double>(seconds);
  return true;
}

}  // namespace

std::optional<HTTPCookie> HTTPCookie::parse(std::string_view setCookie, const URL& from, double now,
                                            const PublicSuffixList& publicSuffixes) {
  auto parts = split(setCookie, ';');
  std::string_view pair = parts.front();
  // Only the first "=" separates, so "a=b=c" has the value "b=c".
  auto equals = pair.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  HTTPCookie cookie;
  cookie.name = std::string(trimmed(pair.substr(0, equals)));
  cookie.value = std::string(trimmed(pair.substr(equals + 1)));
  if (cookie.name.empty()) return std::nullopt;
  auto host = from.host();
  if (!host) return std::nullopt;
  // Set before the attributes are read, because applyDomain checks a Domain attribute against it.
  cookie.domain = lowercased(*host);
  cookie.path = defaultPath(from.encodedPath());

  // Max-Age beats Expires in either order: coming later it overwrites expires, coming earlier it
  // bars Expires through this flag.
  bool sawMaxAge = false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string_view attribute = parts[i];
    auto at = attribute.find('=');
    // Without "=" the whole part is the key, as in "Secure", and the value is empty.
    std::string_view key = trimmed(attribute.substr(0, at));
    std::string_view value =
        at == std::string_view::npos ? std::string_view() : trimmed(attribute.substr(at + 1));
    if (sameLetters(key, "domain")) {
      applyDomain(cookie, value, publicSuffixes);
    } else if (sameLetters(key, "path")) {
      // An empty or relative path falls back to the default taken from the URL.
      cookie.path = value.starts_with('/') ? std::string(value) : defaultPath(from.encodedPath());
    } else if (sameLetters(key, "secure")) {
      cookie.secure = true;
    } else if (sameLetters(key, "max-age")) {
      // The call stands left of "||" so that it runs even after an earlier Max-Age; a later usable
      // one replaces the expiry.
      sawMaxAge = applyMaxAge(cookie, value, now) || sawMaxAge;
    } else if (sameLetters(key, "expires") && !sawMaxAge) {
      // An unreadable date leaves expires as it was.
      if (auto date = cookieDate(value)) cookie.expires = *date;
    }
  }
  return cookie;
}

bool HTTPCookie::matches(const URL& url) const {
  auto host = url.host();
  auto scheme = url.scheme();
  if (!host || !scheme) return false;
  std::string requestHost = lowercased(*host);
  // A host-only cookie of "h.test" is not sent to "a.h.test"; one widened by a Domain attribute
  // is.
  if (hostOnly ? requestHost != domain : !domainMatches(requestHost, domain)) return false;
  if (secure && !sameLetters(*scheme, "https")) return false;
  return pathMatches(url.encodedPath(), path);
}

}  // namespace mev::platform::http

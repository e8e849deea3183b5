/*
 * Builds the request that follows a redirect: the location is resolved against the current URL,
 * its scheme is checked, and the method and body are adjusted by `redirectDropsBody`.
 * `RedirectChain` asks the same function, so the request and its record of the body stay in step.
 */
#include "mev/platform/net/RedirectRequest.h"

#include <boost/url.hpp>

#include "mev/platform/net/HeaderName.h"
#include "mev/platform/net/URLError.h"

namespace mev::platform::net {
namespace {

bool isHttpScheme(const boost::urls::url& target) {
  return target.scheme_id() == boost::urls::scheme::http ||
         target.scheme_id() == boost::urls::scheme::https;
}

}  // namespace

bool redirectDropsBody(int statusCode, const std::string& method) {
  // PUT shows the difference: 303 drops its body, while 301 and 302 leave it alone.
  if (statusCode == 303) return !sameHeaderName(method, "HEAD");
  if (statusCode == 301 || statusCode == 302) return sameHeaderName(method, "POST");
  return false;
}

bool isRedirectStatus(int statusCode) {
  return statusCode == 301 || statusCode == 302 || statusCode == 303 || statusCode == 307 ||
         statusCode == 308;
}

Result<URLRequest> redirectRequest(const URLRequest& current, int statusCode,
                                   std::string_view location) {
  auto base = boost::urls::parse_uri(current.url.absoluteString());
  auto reference = boost::urls::parse_uri_reference(location);
  if (!base || !reference) return fail(urlError(URLErrorCode::badURL));
  boost::urls::url target;
  if (!boost::urls::resolve(*base, *reference, target)) return fail(urlError(URLErrorCode::badURL));
  target.normalize_scheme();
  // Checked after resolving, since a relative location such as "../c" has no scheme until it takes
  // the base's.
  if (!isHttpScheme(target)) return fail(urlError(URLErrorCode::unsupportedURL));
  auto targetURL = URL::parse(target.buffer());
  if (!targetURL) return fail(urlError(URLErrorCode::badURL));

  // Starts as a copy, so header fields and settings not changed below carry over.
  URLRequest next = current;
  next.url = *targetURL;
  if (redirectDropsBody(statusCode, current.httpMethod)) {
    next.httpMethod = "GET";
    next.httpBody.reset();
    next.setValue(std::nullopt, "Content-Type");
    next.setValue(std::nullopt, "Content-Length");
  }
  return next;
}

}  // namespace mev::platform::net

/*
 * Counts the redirects taken and remembers whether a body is still sent. `proposed` changes
 * nothing, so the limit works only if `followed` is called for each redirect taken.
 */
#include "mev/platform/net/RedirectChain.h"

#include "mev/platform/net/RedirectRequest.h"
#include "mev/platform/net/URLError.h"

namespace mev::platform::net {

Result<URLRequest> RedirectChain::proposed(const URLRequest& request, int statusCode,
                                           const std::string& location) const {
  if (followed_ == maximum) return fail(urlError(URLErrorCode::httpTooManyRedirects));
  return redirectRequest(request, statusCode, location);
}

void RedirectChain::followed(int statusCode, const std::string& method) {
  ++followed_;
  // Never set back: a later 307 does not revive a dropped body.
  if (redirectDropsBody(statusCode, method)) sendsBody_ = false;
}

}  // namespace mev::platform::net

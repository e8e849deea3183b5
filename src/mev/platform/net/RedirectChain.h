#pragma once

#include <string>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/net/URLRequest.h"

namespace mev::platform::net {

/// The redirects of one task: the request each one proposes, at most `maximum` followed, and
/// whether the body still goes with the requests that follow.
///
///   RedirectChain chain;
///   chain.proposed(request, 302, "/b")   => GET /b (or `httpTooManyRedirects` after 16)
///   chain.followed(302, "POST");  chain.sendsBody() => false
///
/// Thread rules: one thread at a time (the transfer loop's).
class RedirectChain {
 public:
  static constexpr int maximum = 16;

  /// The request that the redirect of `statusCode` to `location` proposes after `request`.
  Result<URLRequest> proposed(const URLRequest& request, int statusCode,
                              const std::string& location) const;
  /// A redirect of `statusCode` after a request of `method` is followed.
  void followed(int statusCode, const std::string& method);
  /// False once a followed redirect has turned the request into one without body.
  bool sendsBody() const { return sendsBody_; }

 private:
  int followed_ = 0;
  bool sendsBody_ = true;
};

}  // namespace mev::platform::net

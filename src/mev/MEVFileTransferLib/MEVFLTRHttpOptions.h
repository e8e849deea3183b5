#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mev {

/// How to build the HTTP request of one transfer. Every field is set by the constructor and may be
/// changed afterwards.
///
/// Maps are ordered by key so that requests come out the same on every run; nothing relies on
/// that order beyond reproducibility.
struct MEVFLTRHttpOptions {
  /// Request parameters: a key may carry several values, sent in list order.
  using Params = std::map<std::string, std::vector<std::string>>;
  /// Header fields, name => value.
  using Headers = std::map<std::string, std::string>;

  MEVFLTRHttpOptions(std::string method, Params params, Headers headers, std::int64_t timeout,
                     bool disableRedirects, bool shouldEncodeUrlParams)
      : method(std::move(method)),
        params(std::move(params)),
        headers(std::move(headers)),
        timeout(timeout),
        disableRedirects(disableRedirects),
        shouldEncodeUrlParams(shouldEncodeUrlParams) {}

  /// Sent unchanged; compared case-insensitively with "GET", "POST" and "PUT" where that matters.
  std::string method;
  /// In the URL query for GET, in the body for every other method.
  Params params;
  /// Set on the request unchanged.
  Headers headers;
  /// Idle timeout of the request, in seconds.
  std::int64_t timeout;
  /// When true, HTTP redirects are not followed.
  bool disableRedirects;
  /// When true, parameter names and values that go into a request body are percent-encoded.
  bool shouldEncodeUrlParams;
};

}  // namespace mev

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mev/platform/foundation/Error.h"
#include "mev/platform/net/URLRequest.h"

namespace mev::platform::net {

/// Whether a status asks the client to go elsewhere: 301, 302, 303, 307, 308.
bool isRedirectStatus(int statusCode);

/// Whether following a redirect of `statusCode` turns a request of `method` into a GET without
/// body (301/302 with POST, 303 with anything but HEAD).
bool redirectDropsBody(int statusCode, const std::string& method);

/// The request a redirect proposes: `location` (the Location text) resolved against the current
/// request's URL, with the method and body browsers use:
///   301/302 with POST => GET without body;  303 with anything but HEAD => GET without body;
///   307/308 => method and body kept.
/// A method turned into GET also loses its Content-Type and Content-Length fields.
/// Fails with `unsupportedURL` when the target is not http or https, `badURL` when the Location
/// does not parse.
///   ("http://h/a/b", 302, "../c")  => GET http://h/c
Result<URLRequest> redirectRequest(const URLRequest& current, int statusCode,
                                   std::string_view location);

}  // namespace mev::platform::net

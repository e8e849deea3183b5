#pragma once

#include "mev/BridgeContract/JsValue.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/net/URLRequest.h"

namespace mev::platform::http {

/// A request made by `BridgeHttpRequestBuilder`, finished with the caller's header fields,
/// timeout and body, then handed over as the platform's `net::URLRequest`.
///
///   setRequestHeaders({"Accept": "text/plain", "X-N": 4, "X-L": ["a", "b"], "X-Z": null})
///     => Accept: text/plain, X-N: 4, X-L: a, b   (null values are left out)
///   setRequestBody("héllo")        => the UTF-8 bytes, no Content-Type added
///   setRequestBody({"a": [1, 2]})  => {"a":[1,2]} with Content-Type application/json, unless a
///                                     Content-Type is set already
///
/// Header fields whose name or value would break the request's framing (CR, LF or NUL anywhere,
/// an empty name, or a name with ":" or blanks) are left out, so that a value cannot add fields
/// or requests of its own.
///
/// Thread rules: a value type.
class BridgeHttpRequest {
 public:
  explicit BridgeHttpRequest(net::URLRequest request) : request_(std::move(request)) {}

  /// Sets each field, replacing one of the same name (whatever its case); values that are not
  /// strings become their text (`BridgeHttpHelper::text`), list items joined with ", ".
  void setRequestHeaders(const JsObject& headers);
  /// The request's timeout in seconds.
  void setTimeout(double seconds) { request_.timeoutInterval = seconds; }
  /// The body from a value: a string as UTF-8 text, any other value as JSON. Every value the
  /// bridge can carry has a body, so this does not fail today; callers handle a failure all the
  /// same.
  Result<void> setRequestBody(const JsValue& body);

  /// The platform request.
  const net::URLRequest& getUrlRequest() const { return request_; }

 private:
  net::URLRequest request_;
};

}  // namespace mev::platform::http

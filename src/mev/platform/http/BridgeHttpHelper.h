#pragma once

#include <memory>
#include <string>

#include "mev/BridgeContract/JsValue.h"
#include "mev/platform/http/InstanceConfiguration.h"
#include "mev/platform/net/HTTPURLResponse.h"

namespace mev::platform::http {

/// The bridge's HTTP helper: what plug-ins need around a request besides the request itself
/// (see `BridgeHttpRequestBuilder` and `BridgeHttpRequest`).
/// Thread rules: any thread.
class BridgeHttpHelper {
 public:
  /// Keeps the response's cookies in the configuration's cookie store, as set by the response's
  /// URL; nothing happens without a configuration.
  static void setCookiesFromResponse(const net::HTTPURLResponse& response,
                                     const std::shared_ptr<InstanceConfiguration>& config);

  /// A value as the text of a URL parameter or header field: a string as it is, anything else as
  /// its JSON text.   "a" => "a";  4 => "4";  1.5 => "1.5";  true => "true";  null => "null";
  ///   {"k": [1]} => "{\"k\":[1]}"
  static std::string text(const JsValue& value);
};

}  // namespace mev::platform::http

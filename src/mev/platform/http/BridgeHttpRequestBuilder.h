#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mev/BridgeContract/JsValue.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/foundation/URL.h"
#include "mev/platform/http/BridgeHttpRequest.h"
#include "mev/platform/http/InstanceConfiguration.h"

namespace mev::platform::http {

/// Builds a `BridgeHttpRequest`, in this order: URL, method, URL parameters, open, build.
///
///   BridgeHttpRequestBuilder b(config);
///   b.setUrl("http://h.test/f?x=1");                        // ok
///   b.setMethod("GET");
///   b.setUrlParams({{"q", "a b&c"}, {"n", 2}, {"t", JsArray{"u", "v"}}}, true);
///   b.openConnection();
///   b.build()->getUrlRequest().url  => "http://h.test/f?x=1&n=2&q=a%20b%26c&t=u&t=v"
///
///   setUrl("ftp://h/f"), setUrl("h.test/f"), setUrl("http:///f"), setUrl("a b") => bad URL
///
/// Parameters are added after the URL's own query, in key order; a list gives one item per
/// element; other values become their text (`BridgeHttpHelper::text`). With encoding, names and
/// values are percent-encoded so that "&", "=", "+" and "#" stay inside them; without, they are
/// put in as given and the result must still be a URL.
///
/// With a configuration, the cookies its store holds for the URL go with the request as its
/// Cookie field (a Cookie header set later by the caller replaces it).
///
/// Thread rules: a value type.
class BridgeHttpRequestBuilder {
 public:
  explicit BridgeHttpRequestBuilder(std::shared_ptr<InstanceConfiguration> config = nullptr)
      : config_(std::move(config)) {}

  /// Fails with a bad-URL error unless the text is an absolute http or https URL with a host.
  Result<void> setUrl(std::string_view text);
  /// Sent as given; "GET" unless set.
  void setMethod(std::string method) { method_ = std::move(method); }
  /// Fails with a bad-URL error before a URL was set, or when the parameters leave no URL.
  Result<void> setUrlParams(const JsObject& params, bool shouldEncode);
  /// Makes the request from the URL and method so far (build does it when it was not done).
  void openConnection();
  /// The request; fails with a bad-URL error when no URL was set.
  Result<BridgeHttpRequest> build();

 private:
  std::shared_ptr<InstanceConfiguration> config_;
  std::optional<URL> url_;
  std::string method_ = "GET";
  std::optional<net::URLRequest> request_;
};

}  // namespace mev::platform::http

/*
 * Turns a URL, a method and optional parameters into a request, with the configuration's cookies
 * added when there is one. The URL has to come first, since parameters are appended to its text
 * and the whole is parsed again. openConnection takes a snapshot of URL and method, and build
 * copies that snapshot, so later changes reach a request only after another openConnection.
 */
#include "mev/platform/http/BridgeHttpRequestBuilder.h"

#include <cctype>
#include <vector>

#include "mev/platform/foundation/PercentEncoding.h"
#include "mev/platform/http/BridgeHttpHelper.h"
#include "mev/platform/net/URLError.h"

namespace mev::platform::http {

namespace {

// The query set without the characters that separate items and parts of items.
constexpr AllowedCharacters queryItemAllowed(
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$'()*,;:@/?");

std::unexpected<AnyError> badURL() {
  return fail(net::urlError(URLErrorCode::badURL));
}

bool isHttpScheme(std::string scheme) {
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

// An empty list gives no item at all, so its name does not appear in the query.
std::vector<std::pair<std::string, std::string>> queryItems(const JsObject& params) {
  std::vector<std::pair<std::string, std::string>> items;
  for (const auto& [name, value] : params) {
    if (const JsArray* list = value.asArray()) {
      for (const JsValue& element : *list)
        items.emplace_back(name, BridgeHttpHelper::text(element));
    } else {
      items.emplace_back(name, BridgeHttpHelper::text(value));
    }
  }
  return items;
}

}  // namespace

Result<void> BridgeHttpRequestBuilder::setUrl(std::string_view text) {
  auto url = URL::parse(text);
  if (!url || !url->scheme() || !isHttpScheme(*url->scheme()) || !url->host()) return badURL();
  // Reached only after every check, so a failed call keeps the URL set before.
  url_ = std::move(url);
  return {};
}

Result<void> BridgeHttpRequestBuilder::setUrlParams(const JsObject& params, bool shouldEncode) {
  if (!url_) return badURL();
  auto items = queryItems(params);
  if (items.empty()) return {};
  const std::string& text = url_->absoluteString();
  auto hash = text.find('#');
  std::string head = text.substr(0, hash);
  std::string fragment = hash == std::string::npos ? std::string() : text.substr(hash);
  std::string query;
  for (const auto& [name, value] : items) {
    if (!query.empty()) query += '&';
    query += shouldEncode ? percentEncode(name, queryItemAllowed) : name;
    query += '=';
    query += shouldEncode ? percentEncode(value, queryItemAllowed) : value;
  }
  // "/f" gets "?" and "/f?x=1" gets "&", while "/f?" and "/f?x=1&" take the items directly.
  if (head.find('?') == std::string::npos) {
    head += '?';
  } else if (!head.ends_with('?') && !head.ends_with('&')) {
    head += '&';
  }
  auto url = URL::parse(head + query + fragment);
  if (!url) return badURL();
  url_ = std::move(url);
  return {};
}

void BridgeHttpRequestBuilder::openConnection() {
  if (!url_) return;
  request_.emplace(*url_);
  request_->httpMethod = method_;
}

Result<BridgeHttpRequest> BridgeHttpRequestBuilder::build() {
  if (!url_) return badURL();
  if (!request_) openConnection();
  // Working on a copy keeps the Cookie field out of request_, so a second build asks the store
  // afresh.
  net::URLRequest request = *request_;
  if (config_) {
    if (auto cookies = config_->cookieStore().cookieHeader(request.url)) {
      request.setValue(*cookies, "Cookie");
    }
  }
  return BridgeHttpRequest(std::move(request));
}

}  // namespace mev::platform::http

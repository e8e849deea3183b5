/*
 * Passes response cookies to the configuration's store and turns bridge values into text; strings
 * bypass the JSON writer, which would put them in quotes.
 */
#include "mev/platform/http/BridgeHttpHelper.h"

#include "mev/platform/json/JsonWriter.h"

namespace mev::platform::http {

void BridgeHttpHelper::setCookiesFromResponse(
    const net::HTTPURLResponse& response, const std::shared_ptr<InstanceConfiguration>& config) {
  if (config) config->cookieStore().setCookies(response);
}

std::string BridgeHttpHelper::text(const JsValue& value) {
  if (const std::string* text = value.asString()) return *text;
  std::string jsonText;
  json::JsonWriter(jsonText).value(value);
  return jsonText;
}

}  // namespace mev::platform::http

/*
 * Passes a response's cookies to the configuration's store, if there is one, and turns JSON values
 * into text.
 */
#include "mev/platform/bridge/BridgeHttpHelper.h"

#include "mev/platform/bridge/JsonWriter.h"

namespace mev::platform::bridge {

void BridgeHttpHelper::setCookiesFromResponse(
    const net::HTTPURLResponse& response, const std::shared_ptr<InstanceConfiguration>& config) {
  if (config) config->cookieStore().setCookies(response);
}

std::string BridgeHttpHelper::text(const JsValue& value) {
  // A string is returned as it is, without JSON quotes or escapes.
  if (const std::string* text = value.asString()) return *text;
  std::string json;
  JsonWriter(json).value(value);
  return json;
}

}  // namespace mev::platform::bridge

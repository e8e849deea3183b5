/*
 * Reads typed options from a call and resolves it with a list. The typed readers go through
 * `rawOption` and treat a missing option and one of the wrong type alike, as absent or as the
 * caller's default.
 */
#include "mev/BridgeContract/PluginCall.h"

namespace mev {

// Null means no options or no such key; a key sent with a JavaScript null still gives a pointer,
// to a null value.
const JsValue* PluginCall::rawOption(const std::string& key) const {
  const auto& opts = options();
  if (!opts) return nullptr;
  auto it = opts->find(key);
  return it == opts->end() ? nullptr : &it->second;
}

// Streamed text and bytes do not count as strings here, so they give absent.
std::optional<std::string> PluginCall::textOption(const std::string& key) const {
  const JsValue* value = rawOption(key);
  if (!value || !value->isString()) return std::nullopt;
  return *value->asString();
}

std::string PluginCall::textOption(const std::string& key, const std::string& defaultValue) const {
  return textOption(key).value_or(defaultValue);
}

std::optional<std::int64_t> PluginCall::intOption(const std::string& key) const {
  const JsValue* value = rawOption(key);
  return value ? value->asInteger() : std::nullopt;
}

std::int64_t PluginCall::intOption(const std::string& key, std::int64_t defaultValue) const {
  return intOption(key).value_or(defaultValue);
}

// Nothing is coerced: 1 or "true" gives the default.
bool PluginCall::flagOption(const std::string& key, bool defaultValue) const {
  const JsValue* value = rawOption(key);
  if (!value || !value->isBool()) return defaultValue;
  return *value->asBool();
}

std::optional<double> PluginCall::realOption(const std::string& key) const {
  const JsValue* value = rawOption(key);
  return value ? value->asDouble() : std::nullopt;
}

std::optional<JsObject> PluginCall::objectOption(const std::string& key) const {
  const JsValue* value = rawOption(key);
  if (!value || !value->isObject()) return std::nullopt;
  return *value->asObject();
}

void PluginCall::resolveWithList(std::string key, JsObjectList list) {
  JsObject data;
  // `toArray` runs the producer to its end here, so what it refers to need not outlive this
  // method.
  data.emplace(std::move(key), JsValue(list.toArray()));
  resolve(std::move(data));
}

}  // namespace mev

/*
 * Fills the request's headers and body from bridge values. Header values are flattened to text and
 * checked before they are set, while a body is taken as string bytes or written as JSON.
 */
#include "mev/platform/http/BridgeHttpRequest.h"

#include <algorithm>

#include "mev/platform/http/BridgeHttpHelper.h"
#include "mev/platform/json/JsonWriter.h"

namespace mev::platform::http {

namespace {

bool breaksFraming(std::string_view text) {
  // The explicit length 3 keeps the NUL in the searched set; a view built from the bare literal
  // would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isSafeField(std::string_view name, std::string_view value) {
  if (name.empty() || breaksFraming(name) || breaksFraming(value)) return false;
  return name.find_first_of(": \t") == std::string_view::npos;
}

// Null gives no value, so the header is skipped; ["a", 1] gives "a, 1", and an empty array an
// empty text.
std::optional<std::string> fieldValue(const JsValue& value) {
  if (value.isNull()) return std::nullopt;
  const JsArray* items = value.asArray();
  if (!items) return BridgeHttpHelper::text(value);
  std::string joined;
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (i > 0) joined += ", ";
    joined += BridgeHttpHelper::text((*items)[i]);
  }
  return joined;
}

}  // namespace

void BridgeHttpRequest::setRequestHeaders(const JsObject& headers) {
  for (const auto& [name, value] : headers) {
    auto text = fieldValue(value);
    if (!text || !isSafeField(name, *text)) continue;
    request_.setValue(*text, name);
  }
}

Result<void> BridgeHttpRequest::setRequestBody(const JsValue& body) {
  if (const std::string* text = body.asString()) {
    request_.httpBody = Data(text->begin(), text->end());
    return {};
  }
  std::string jsonText;
  json::JsonWriter(jsonText).value(body);
  request_.httpBody = Data(jsonText.begin(), jsonText.end());
  // A Content-Type set earlier wins over this default, and string bodies get none.
  if (!request_.value("Content-Type")) request_.setValue("application/json", "Content-Type");
  return {};
}

}  // namespace mev::platform::http

/*
 * Writes the bridge's outgoing JSON messages, one complete object per public function. Fixed
 * punctuation and member names go through `raw` as finished JSON, while variable texts go through
 * `string` or `key`, which quote and escape them. The result functions share `resultHead`, which
 * leaves its object open for the data or error that follows. Optional members are left out when
 * absent, not written as null.
 */
#include "ProtocolMessage.h"

#include "mev/json/JsonWriter.h"

namespace mev::platform::bridge {

namespace {

using json::JsonWriter;

// Stops after the `keepAlive` value without a closing brace, so every caller must close the
// object. A successful call "7" of method "m" in plug-in "P" starts
// {"type":"result","callbackId":"7","pluginId":"P","methodName":"m","success":true,"keepAlive":false.
void resultHead(JsonWriter& w, const ProtocolMessage::CallKey& call, bool success, bool keepAlive) {
  w.raw(R"({"type":"result","callbackId":)");
  w.string(call.callbackId);
  w.raw(R"(,"pluginId":)");
  w.string(call.pluginId);
  w.raw(R"(,"methodName":)");
  w.string(call.methodName);
  w.raw(success ? R"(,"success":true,"keepAlive":)" : R"(,"success":false,"keepAlive":)");
  w.boolean(keepAlive);
}

void resolvedResult(JsonWriter& w, const ProtocolMessage::CallKey& call, bool keepAlive,
                    const JsObject* data) {
  resultHead(w, call, true, keepAlive);
  // A null pointer leaves "data" out, whereas a pointer to an empty object still writes "data":{}.
  if (data) {
    w.raw(R"(,"data":)");
    w.object(*data);
  }
  w.raw("}");
}

/// The description names an item by its last component only; "path" gives the whole of it.
void underlyingError(JsonWriter& w, const AnyError& error) {
  w.raw(R"({"description":)");
  w.string(error.localizedDescription());
  w.raw(R"(,"domain":)");
  w.string(error.domain());
  w.raw(R"(,"code":)");
  w.integer(error.code());
  // Just the platform's own `Error` carries a path; for other error types, or an empty path, the
  // member is left out.
  if (const auto* platformError = error.as<Error>();
      platformError && !platformError->path().empty()) {
    w.raw(R"(,"path":)");
    w.string(platformError->path());
  }
  w.raw("}");
}

}  // namespace

void ProtocolMessage::ready(std::string& out, std::string_view container,
                            const std::vector<std::shared_ptr<BridgePlugin>>& plugins) {
  JsonWriter w(out);
  w.raw(R"({"type":"ready","container":)");
  w.string(container);
  w.raw(R"(,"plugins":[)");
  // The comma goes before each item but the first, so an empty list gives valid JSON,
  // "plugins":[]. The same pattern serves the methods below. Plug-in pointers are dereferenced
  // unchecked and must not be null.
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    if (i > 0) w.raw(",");
    w.raw(R"({"pluginId":)");
    w.string(plugins[i]->scriptName());
    w.raw(R"(,"methods":[)");
    const auto& methods = plugins[i]->methodTable();
    for (std::size_t m = 0; m < methods.size(); ++m) {
      if (m > 0) w.raw(",");
      w.raw(R"({"name":)");
      w.string(methods[m].name);
      w.raw(R"(,"rtype":)");
      w.string(methods[m].returnTypeName());
      w.raw("}");
    }
    w.raw("]}");
  }
  w.raw("]}");
}

void ProtocolMessage::resolved(std::string& out, const CallKey& call, bool keepAlive,
                               const JsObject* data) {
  JsonWriter w(out);
  resolvedResult(w, call, keepAlive, data);
}

// Shares `resolvedResult` with the string overload, so both kinds of output keep the same members
// in the same order.
void ProtocolMessage::resolved(StreamedMessage& out, const CallKey& call, bool keepAlive,
                               const JsObject* data) {
  JsonWriter w(out);
  resolvedResult(w, call, keepAlive, data);
}

// Wraps the list in a data object with `key` as its one member: key "items" gives
// "data":{"items":[...]}. The list is written straight from its own form, without first becoming a
// `JsObject`.
void ProtocolMessage::resolved(std::string& out, const CallKey& call, bool keepAlive,
                               std::string_view key, const JsObjectList& list) {
  JsonWriter w(out);
  resultHead(w, call, true, keepAlive);
  w.raw(R"(,"data":{)");
  w.key(key);
  w.objectList(list);
  // Closes the data object and then the message that `resultHead` opened.
  w.raw("}}");
}

// The message text is always present; code, data and underlying error follow in that order when
// set. With none of them the message ends "error":{"message":"..."}}, the last brace closing what
// `resultHead` opened.
void ProtocolMessage::rejected(std::string& out, const CallKey& call, bool keepAlive,
                               const Rejection& rejection) {
  JsonWriter w(out);
  resultHead(w, call, false, keepAlive);
  w.raw(R"(,"error":{"message":)");
  w.string(rejection.message);
  if (rejection.code) {
    w.raw(R"(,"code":)");
    w.string(*rejection.code);
  }
  if (rejection.data) {
    w.raw(R"(,"data":)");
    w.object(*rejection.data);
  }
  if (rejection.underlying) {
    w.raw(R"(,"underlying":)");
    underlyingError(w, *rejection.underlying);
  }
  w.raw("}}");
}

void ProtocolMessage::event(std::string& out, std::string_view pluginId, std::string_view eventName,
                            const JsObject& data) {
  JsonWriter w(out);
  w.raw(R"({"type":"event","pluginId":)");
  w.string(pluginId);
  w.raw(R"(,"eventName":)");
  w.string(eventName);
  w.raw(R"(,"data":)");
  w.object(data);
  w.raw("}");
}

// Contexts keep their order, and each contributes just its URL; an empty vector still sends a
// message, with "urls":[].
void ProtocolMessage::openURLContexts(std::string& out,
                                      const std::vector<ui::UIOpenURLContext>& contexts) {
  JsonWriter w(out);
  w.raw(R"({"type":"scene","event":"openURLContexts","urls":[)");
  for (std::size_t i = 0; i < contexts.size(); ++i) {
    if (i > 0) w.raw(",");
    w.string(contexts[i].url);
  }
  w.raw("]}");
}

void ProtocolMessage::continueUserActivity(std::string& out, const ui::NSUserActivity& activity) {
  JsonWriter w(out);
  w.raw(R"({"type":"scene","event":"continueUserActivity","activityType":)");
  w.string(activity.activityType);
  if (activity.webpageURL) {
    w.raw(R"(,"webpageURL":)");
    w.string(*activity.webpageURL);
  }
  w.raw("}");
}

// `callbackId` ties the error to a call when the caller knows which one it was; without it the
// error concerns no particular call.
void ProtocolMessage::protocolError(std::string& out, std::string_view message,
                                    const std::optional<std::string>& callbackId) {
  JsonWriter w(out);
  w.raw(R"({"type":"protocolError","message":)");
  w.string(message);
  if (callbackId) {
    w.raw(R"(,"callbackId":)");
    w.string(*callbackId);
  }
  w.raw("}");
}

}  // namespace mev::platform::bridge

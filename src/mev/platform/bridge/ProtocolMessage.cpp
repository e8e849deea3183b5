/*
 * Builds each host message as one JSON text by passing literal fragments and escaped values to a
 * JsonWriter over the caller's output, so the order of the writer calls is the order of the
 * members. Results of both outcomes start from one shared head that leaves the object open, and
 * the caller adds data or an error and closes it. The binary form instead builds its header in a
 * string of its own, because the header's length has to stand in front of it. No state is kept
 * between calls.
 */
#include "mev/platform/bridge/ProtocolMessage.h"

#include <algorithm>

#include "mev/platform/json/JsonWriter.h"

namespace mev::platform::bridge {

namespace {

using json::JsonWriter;

// Leaves the JSON object open after "keepAlive": each caller must append its own members, starting
// with a comma, and then the closing brace.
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

// A null `data` leaves the member out, while a pointer to an empty object still writes "data", so
// the client can tell the two apart.
void resolvedResult(JsonWriter& w, const ProtocolMessage::CallKey& call, bool keepAlive,
                    const JsObject* data) {
  resultHead(w, call, true, keepAlive);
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
  // Only a platform `Error` with a non-empty path adds "path"; other errors end after the code.
  if (const auto* platformError = error.as<Error>();
      platformError && !platformError->path().empty()) {
    w.raw(R"(,"path":)");
    w.string(platformError->path());
  }
  w.raw("}");
}

}  // namespace

// Commas go in front of each element but the first, so an empty plug-in or method list comes out
// as [].
void ProtocolMessage::ready(std::string& out, std::string_view container,
                            const std::vector<std::shared_ptr<BridgePlugin>>& plugins) {
  JsonWriter w(out);
  w.raw(R"({"type":"ready","container":)");
  w.string(container);
  w.raw(R"(,"plugins":[)");
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    if (i > 0) w.raw(",");
    w.raw(R"({"pluginId":)");
    // The value under "pluginId" is the plug-in's `scriptName()`.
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

void ProtocolMessage::resolved(StreamedMessage& out, const CallKey& call, bool keepAlive,
                               const JsObject* data) {
  JsonWriter w(out);
  resolvedResult(w, call, keepAlive, data);
}

// `bytesKey` must name a member of `data` that holds `JsBytes`, such as the key `bytesMember`
// returns: the lookup below throws for a missing key, and the result of `asBytes` is dereferenced
// without a test.
void ProtocolMessage::resolvedWithBytes(StreamedMessage& out, const CallKey& call, bool keepAlive,
                                        const JsObject& data, const std::string& bytesKey) {
  std::string header;
  JsonWriter w(header);
  resultHead(w, call, true, keepAlive);
  w.raw(R"(,"bytes":)");
  w.string(bytesKey);
  w.raw(R"(,"data":{)");
  // A flag rather than a position decides the comma, because the skipped bytes member may come
  // first and the member after it must then start without one.
  bool first = true;
  for (const auto& [key, value] : data) {
    if (key == bytesKey) continue;
    if (!first) w.raw(",");
    first = false;
    w.key(key);
    w.value(value);
  }
  w.raw("}}");
  const JsBytes& bytes = *data.at(bytesKey).asBytes();
  // The length counts the header alone, not its own four bytes. A header of 300 bytes (0x12C)
  // gives the prefix 00 00 01 2C.
  const auto length = static_cast<std::uint32_t>(header.size());
  out.head.clear();
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.head.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  out.head.append(header);
  out.bodyLength = bytes.size();
  // The lambda captures its own `JsBytes` object and takes `begin` from that one when it runs.
  // Blocks are 1 MiB at most: 2.5 MiB go out as 1, 1 and 0.5 MiB. Empty bytes call the sink not
  // once and still succeed; a false from the sink ends the body at once.
  out.body = [bytes](const StreamedMessage::Sink& sink) {
    constexpr std::size_t block = std::size_t{1} << 20;
    const auto* begin = reinterpret_cast<const char*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size(); at += block) {
      if (!sink(std::string_view(begin + at, std::min(block, bytes.size() - at)))) return false;
    }
    return true;
  };
  out.binary = true;
}

// The result points at the key inside `data`, so it is good only as long as that member exists.
const std::string* ProtocolMessage::bytesMember(const JsObject& data) {
  for (const auto& [key, value] : data) {
    if (value.isBytes()) return &key;
  }
  return nullptr;
}

// The object around the list is written by hand, so no `JsObject` has to be built; the last two
// braces close "data" and the result.
void ProtocolMessage::resolved(std::string& out, const CallKey& call, bool keepAlive,
                               std::string_view key, const JsObjectList& list) {
  JsonWriter w(out);
  resultHead(w, call, true, keepAlive);
  w.raw(R"(,"data":{)");
  w.key(key);
  w.objectList(list);
  w.raw("}}");
}

// "message" is written in every case, which lets each optional member bring its own leading comma.
// A code that is present but empty is still written. `Rejection` holds views and references, so
// what it refers to must live until this returns.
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

// The id is left out only when the optional is empty; an empty string in it is still written.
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

#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mev/BridgeContract/BridgePlugin.h"
#include "mev/BridgeContract/JsObjectList.h"
#include "mev/BridgeContract/JsValue.h"
#include "mev/platform/bridge/StreamedMessage.h"
#include "mev/platform/foundation/Error.h"
#include "mev/platform/ui/NSUserActivity.h"
#include "mev/platform/ui/UIOpenURLContext.h"

namespace mev::platform::bridge {

/// Writes the messages from the host, each one JSON object without the line feed, appended to
/// `out`:
///   ready:    {"type":"ready","container":"/C","plugins":[{"pluginId":"Filesystem","methods":[
///              {"name":"readFile","rtype":"promise"}]}]}
///   resolved: {"type":"result","callbackId":"7","pluginId":"P","methodName":"m","success":true,
///              "keepAlive":false,"data":{...}}            ("data" absent for no value)
///   rejected: {..."success":false,"keepAlive":false,"error":{"message":"...","code":"C",
///              "data":{...},"underlying":{"description":"...","domain":"D","code":4}}}
///              (code, data and underlying only when given)
///   event:    {"type":"event","pluginId":"P","eventName":"progress","data":{...}}
///   scene:    {"type":"scene","event":"openURLContexts","urls":["myapp://x"]}
///             {"type":"scene","event":"continueUserActivity","activityType":"t","webpageURL":"u"}
///   protocolError: {"type":"protocolError","message":"line 3: not a JSON object","callbackId":"7"}
/// Thread rules: stateless; safe from any thread.
class ProtocolMessage {
 public:
  /// Identifies the call a result belongs to.
  struct CallKey {
    std::string_view callbackId;
    std::string_view pluginId;
    std::string_view methodName;
  };
  struct Rejection {
    std::string_view message;
    const std::optional<std::string>& code;
    const std::optional<AnyError>& underlying;
    const std::optional<JsObject>& data;
  };

  static void ready(std::string& out, std::string_view container,
                    const std::vector<std::shared_ptr<BridgePlugin>>& plugins);
  static void resolved(std::string& out, const CallKey& call, bool keepAlive, const JsObject* data);
  /// A resolve with the data {key: list}, the same text as for the JsObject of it.
  static void resolved(std::string& out, const CallKey& call, bool keepAlive, std::string_view key,
                       const JsObjectList& list);
  /// The same bytes, with the data's first large text as the message's body (see `JsonWriter`);
  /// `data` must outlive the sending of `out`.
  static void resolved(StreamedMessage& out, const CallKey& call, bool keepAlive,
                       const JsObject* data);
  /// A resolve whose data member `bytesKey` holds `JsBytes`, as a binary message: the head is
  /// the header's length (4 bytes, big-endian) and the header, the result without that member
  /// and with "bytes" naming it; the body is the raw bytes.
  ///   {"type":"result",...,"keepAlive":false,"bytes":"data","data":{"bytesRead":3}} + 3 bytes
  /// `data` must outlive the sending of `out`.
  static void resolvedWithBytes(StreamedMessage& out, const CallKey& call, bool keepAlive,
                                const JsObject& data, const std::string& bytesKey);
  /// The key of the first member of `data` that holds `JsBytes`; null when none does.
  static const std::string* bytesMember(const JsObject& data);
  static void rejected(std::string& out, const CallKey& call, bool keepAlive,
                       const Rejection& rejection);
  static void event(std::string& out, std::string_view pluginId, std::string_view eventName,
                    const JsObject& data);
  static void openURLContexts(std::string& out, const std::vector<ui::UIOpenURLContext>& contexts);
  static void continueUserActivity(std::string& out, const ui::NSUserActivity& activity);
  static void protocolError(std::string& out, std::string_view message,
                            const std::optional<std::string>& callbackId);
};

}  // namespace mev::platform::bridge

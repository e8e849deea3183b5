#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mev/BridgeContract/JsValue.h"
#include "mev/platform/ui/NSUserActivity.h"
#include "mev/platform/ui/UIOpenURLContext.h"

namespace mev::platform::bridge {

/// One message from a client, read from its JSON text:
///   {"type":"call","callbackId":"7","pluginId":"Filesystem","methodName":"readFile","options":{...}}
///   {"type":"openUrl","urls":["myapp://open?x=1"]}
///   {"type":"continueActivity","activityType":"browsing","webpageURL":"https://example.org/a"}
/// A text that is none of these gives a `Fault`, with the callbackId when one could be read
/// (even from text that is not valid JSON), so that the client can fail that call.
/// Thread rules: a value type.
struct IncomingMessage {
  struct Call {
    std::string callbackId;
    std::string pluginId;
    std::string methodName;
    std::optional<JsObject> options;  ///< absent for no options or null
  };
  struct OpenURL {
    std::vector<ui::UIOpenURLContext> contexts;
  };
  struct ContinueActivity {
    ui::NSUserActivity activity;
  };
  struct Fault {
    std::string message;
    std::optional<std::string> callbackId;
  };

  std::variant<Call, OpenURL, ContinueActivity> content;

  static std::expected<IncomingMessage, Fault> parse(std::string_view text);
  /// The option of a call to `pluginId`.`methodName` that may keep its long text held in the
  /// message rather than copied out; empty for none.
  using HeldTextOption =
      std::function<std::string(const std::string& pluginId, const std::string& methodName)>;
  /// The same for a text kept by a shared buffer: a call's option named by `heldOption` keeps a
  /// long plain text in place, as a `JsStreamedText::held` value that shares the buffer (a
  /// writeFile's base64 content, decoded straight into the file); every other value is as
  /// `parse` gives it.
  static std::expected<IncomingMessage, Fault> parse(std::shared_ptr<const std::string> text,
                                                     const HeldTextOption& heldOption);
  /// A binary message: the header's length (4 bytes, big-endian), the header (a call's JSON
  /// text with "bytes" naming the option that the bytes fill), then the raw bytes, which become
  /// that option as `JsBytes` without a copy:
  ///   00 00 00 4C {"type":"call",...,"bytes":"data","options":{"handle":"H"}} 01 02 03
  ///   => call with options {handle "H", data: 3 bytes}
  /// Anything else (shorter than 4 bytes, a header longer than the message, not a call, no
  /// "bytes") gives a `Fault`. `keep` is held with the bytes, for as long as they are.
  static std::expected<Call, Fault> parseBinary(std::string message,
                                                std::shared_ptr<void> keep = nullptr);
  /// What a first look at a binary message tells, without taking it.
  struct BinaryPeek {
    /// The callbackId that every answer to the message carries, a fault's included (as
    /// `parseBinary` reads it); absent when its answer would carry none.
    std::optional<std::string> callbackId;
    /// Whether the message is its header alone, a call without "bytes" (a read): the same
    /// call as the text message `header`.
    bool headerOnly = false;
    std::string_view header;
  };
  static BinaryPeek peekBinary(std::string_view message);

 private:
  static std::expected<IncomingMessage, Fault> interpret(JsValue& value);
  static void keepHeldOption(JsValue& value, const HeldTextOption& heldOption);
  /// Turns every held text in `value` into a string.
  static void materialize(JsValue& value);
};

}  // namespace mev::platform::bridge

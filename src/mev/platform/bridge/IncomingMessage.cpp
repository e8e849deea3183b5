/*
 * Turns a client's JSON text or binary frame into a typed message, or into a Fault that is
 * returned rather than thrown. Text goes through JsonReader to interpret, which picks a parser by
 * "type"; the overload for shared text runs keepHeldOption in between. Binary messages are framed
 * by binaryHeader, and parseBinary reuses parseCall for the header before attaching the payload.
 * The parsed tree is consumed on the way: objects are moved out of it, so each value is
 * interpreted once.
 */
#include "mev/platform/bridge/IncomingMessage.h"

#include <memory>

#include "mev/platform/bridge/JsonReader.h"

namespace mev::platform::bridge {

namespace {

using Fault = IncomingMessage::Fault;

// Null covers both a missing member and one that is no string, so callers need a single check. The
// pointer leads into `object` and must not outlive it.
const std::string* textMember(const JsObject& object, const std::string& key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : it->second.asString();
}

// The value is ours alone: moving its object out spares a copy of large option texts.
JsObject takeObject(JsValue& value) {
  // std::get throws when the value holds another type, so callers test isObject() first. The value
  // left behind is moved from and must not be read again.
  auto& storage = const_cast<JsValue::Storage&>(value.storage());
  return std::move(std::get<JsObject>(storage));
}

// A callbackId read straight from the text, for lines that are not valid JSON:
// `"callbackId"`, blanks, `:`, blanks, then a string of printable ASCII without escapes (a
// best effort: anything else could not be echoed back as the client wrote it).
std::optional<std::string> scanCallbackId(std::string_view text) {
  // Only the first occurrence is tried. In `{"callbackId": "7", oops` the scan passes the colon
  // and the blank and gives 7, although the line does not parse.
  constexpr std::string_view key = "\"callbackId\"";
  std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  auto skipBlanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  };
  skipBlanks();
  if (at >= text.size() || text[at] != ':') return std::nullopt;
  ++at;
  skipBlanks();
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  // `++at` steps past the opening quote before the search starts. Stopping at a backslash as well
  // as a quote makes an id with escapes fail the next test instead of being cut short.
  std::size_t end = text.find_first_of("\"\\", ++at);
  if (end == std::string_view::npos || text[end] != '"') return std::nullopt;
  std::string_view id = text.substr(at, end - at);
  for (char c : id) {
    // Bytes from 0x80 up fail whichever way char is signed: as negatives they are below 0x20, as
    // positives above 0x7E.
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  return std::string(id);
}

std::expected<IncomingMessage, Fault> parseCall(JsObject& object) {
  const std::string* callbackId = textMember(object, "callbackId");
  const std::string* pluginId = textMember(object, "pluginId");
  const std::string* methodName = textMember(object, "methodName");
  // Taken before the checks, so that a call lacking only its "pluginId" still gives a Fault that
  // names the call.
  std::optional<std::string> id = callbackId ? std::optional(*callbackId) : std::nullopt;
  if (!callbackId || !pluginId || !methodName) {
    return std::unexpected(
        Fault{"a call needs \"callbackId\", \"pluginId\" and \"methodName\" as strings", id});
  }
  IncomingMessage::Call call{*callbackId, *pluginId, *methodName, std::nullopt};
  // A missing member and null both leave `options` absent, while `{}` gives an object that is
  // present but empty.
  if (auto it = object.find("options"); it != object.end() && !it->second.isNull()) {
    if (!it->second.isObject()) {
      return std::unexpected(Fault{"\"options\" must be an object or null", id});
    }
    call.options = takeObject(it->second);
  }
  return IncomingMessage{std::move(call)};
}

std::expected<IncomingMessage, Fault> parseOpenURL(const JsObject& object) {
  auto it = object.find("urls");
  const JsArray* urls = it == object.end() ? nullptr : it->second.asArray();
  if (!urls) return std::unexpected(Fault{"\"openUrl\" needs \"urls\" as a list of strings", {}});
  IncomingMessage::OpenURL open;
  // One entry that is no string refuses the whole message, earlier URLs included. An empty list is
  // accepted and gives no contexts.
  for (const JsValue& url : *urls) {
    if (!url.isString()) {
      return std::unexpected(Fault{"\"openUrl\" needs \"urls\" as a list of strings", {}});
    }
    open.contexts.push_back({*url.asString()});
  }
  return IncomingMessage{std::move(open)};
}

std::expected<IncomingMessage, Fault> parseContinueActivity(const JsObject& object) {
  const std::string* type = textMember(object, "activityType");
  if (!type)
    return std::unexpected(Fault{"\"continueActivity\" needs \"activityType\" as a string", {}});
  IncomingMessage::ContinueActivity activity{{*type, std::nullopt}};
  if (auto it = object.find("webpageURL"); it != object.end() && !it->second.isNull()) {
    if (!it->second.isString()) {
      return std::unexpected(Fault{"\"webpageURL\" must be a string or null", {}});
    }
    activity.activity.webpageURL = *it->second.asString();
  }
  return IncomingMessage{std::move(activity)};
}

constexpr std::size_t lengthBytes = 4;

// The JSON header of a binary message: its length (4 bytes, big-endian), then that many bytes.
std::expected<std::string_view, Fault> binaryHeader(std::string_view message) {
  // Must come before the comparison below, where `message.size() - lengthBytes` would wrap around
  // for a message shorter than 4 bytes.
  if (message.size() < lengthBytes) {
    return std::unexpected(Fault{"a binary message needs a 4-byte header length", {}});
  }
  std::size_t headerLength = 0;
  for (std::size_t i = 0; i < lengthBytes; ++i) {
    // The cast keeps bytes from 0x80 up from being sign-extended into the higher bits. Bytes 00 00
    // 01 02 give 1 << 8 | 2 = 258.
    headerLength = headerLength << 8 | static_cast<unsigned char>(message[i]);
  }
  if (headerLength > message.size() - lengthBytes) {
    return std::unexpected(Fault{"a binary message's header of " + std::to_string(headerLength) +
                                     " bytes is longer than the message",
                                 {}});
  }
  return message.substr(lengthBytes, headerLength);
}

}  // namespace

// g++ 12 inlines the alternatives' moves into `parse` and then sees a vector member of the
// variant "maybe uninitialized" in a branch where another alternative is live: a false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::expected<IncomingMessage, Fault> IncomingMessage::parse(std::string_view text) {
  auto value = JsonReader::parse(text);
  if (!value) return std::unexpected(Fault{value.error(), scanCallbackId(text)});
  return interpret(*value);
}

std::expected<IncomingMessage, Fault> IncomingMessage::parse(
    std::shared_ptr<const std::string> text, const HeldTextOption& heldOption) {
  // The buffer is passed twice: as the text to read, and as the owner that held values share.
  auto value = JsonReader::parse(*text, text);
  if (!value) return std::unexpected(Fault{value.error(), scanCallbackId(*text)});
  // Has to precede interpret, whose parsers expect ordinary strings everywhere except in the one
  // held option.
  keepHeldOption(*value, heldOption);
  return interpret(*value);
}

std::expected<IncomingMessage, Fault> IncomingMessage::interpret(JsValue& value) {
  if (!value.isObject()) return std::unexpected(Fault{"not a JSON object", {}});
  // The members now live in this local object, so the parsers copy or move out whatever the
  // message keeps.
  JsObject object = takeObject(value);

  const std::string* type = textMember(object, "type");
  if (!type) {
    const std::string* id = textMember(object, "callbackId");
    return std::unexpected(Fault{"missing \"type\"", id ? std::optional(*id) : std::nullopt});
  }
  if (*type == "call") return parseCall(object);
  if (*type == "openUrl") return parseOpenURL(object);
  if (*type == "continueActivity") return parseContinueActivity(object);
  const std::string* id = textMember(object, "callbackId");
  return std::unexpected(
      Fault{"unknown message type \"" + *type + "\"", id ? std::optional(*id) : std::nullopt});
}

// Every text is read as a string as the plain reader gives it, but the one option that the
// called method takes held: the message is then read exactly as before, whatever it holds.
void IncomingMessage::keepHeldOption(JsValue& value, const HeldTextOption& heldOption) {
  auto* object = std::get_if<JsObject>(&const_cast<JsValue::Storage&>(value.storage()));
  if (!object) return materialize(value);
  // Everything outside "options" becomes a string first, so that the plug-in and method names can
  // be read below however long they are.
  for (auto& [key, member] : *object) {
    if (key != "options") materialize(member);
  }
  auto options = object->find("options");
  if (options == object->end()) return;
  const std::string* pluginId = textMember(*object, "pluginId");
  const std::string* methodName = textMember(*object, "methodName");
  // Calling an empty std::function would throw, hence the test. Without a function or either name,
  // `held` stays empty and no option is kept in place.
  const std::string held =
      pluginId && methodName && heldOption ? heldOption(*pluginId, *methodName) : std::string();
  auto* members = std::get_if<JsObject>(&const_cast<JsValue::Storage&>(options->second.storage()));
  if (!members) return materialize(options->second);
  for (auto& [key, member] : *members) {
    // Only a held text directly under the named option stays. If `held` is "data", a long plain
    // "data" string is kept, but long texts inside a "data" array are still turned into strings.
    if (held.empty() || key != held || !member.isStreamedText()) materialize(member);
  }
}

// Works in place and recurses into containers; the depth is bounded because JsonReader refuses
// nesting beyond maxDepth.
void IncomingMessage::materialize(JsValue& value) {
  auto& storage = const_cast<JsValue::Storage&>(value.storage());
  if (const auto* text = std::get_if<JsStreamedText>(&storage)) {
    // Completed in a local first, because assigning to `value` replaces the alternative that
    // `text` points to.
    std::string whole = text->text();
    value = JsValue(std::move(whole));
  } else if (auto* object = std::get_if<JsObject>(&storage)) {
    for (auto& [key, member] : *object) materialize(member);
  } else if (auto* array = std::get_if<JsArray>(&storage)) {
    for (auto& member : *array) materialize(member);
  }
}

std::expected<IncomingMessage::Call, Fault> IncomingMessage::parseBinary(
    std::string message, std::shared_ptr<void> keep) {
  auto framed = binaryHeader(message);
  if (!framed) return std::unexpected(std::move(framed.error()));
  const std::string_view header = *framed;
  // `header` is a view into `message`, which is moved away below, so its length is saved while the
  // view is still valid.
  const std::size_t headerLength = header.size();
  auto value = JsonReader::parse(header);
  if (!value) return std::unexpected(Fault{value.error(), scanCallbackId(header)});
  if (!value->isObject()) return std::unexpected(Fault{"not a JSON object", {}});
  JsObject object = takeObject(*value);
  const std::string* type = textMember(object, "type");
  const std::string* callbackId = textMember(object, "callbackId");
  std::optional<std::string> id = callbackId ? std::optional(*callbackId) : std::nullopt;
  if (!type || *type != "call") {
    return std::unexpected(Fault{"a binary message must carry a call", id});
  }
  const std::string* bytesKey = textMember(object, "bytes");
  if (!bytesKey) return std::unexpected(Fault{"a binary call needs \"bytes\" as a string", id});
  const std::string key = *bytesKey;
  auto parsed = parseCall(object);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Call call = std::move(std::get<Call>(parsed->content));
  // Gives the payload a place when the header has no options. An option already present under the
  // same key is overwritten by the bytes.
  if (!call.options) call.options.emplace();
  // A 76-byte header in a message of 83 bytes gives start 80 and size 3. binaryHeader has checked
  // the length, so the subtraction cannot wrap; a message without payload gives size 0.
  const std::size_t start = lengthBytes + headerLength;
  const std::size_t size = message.size() - start;
  struct Owner {
    std::string message;
    std::shared_ptr<void> keep;
  };
  // The byte pointer is taken from the owner's string after the move, since moving a short string
  // can change the address of its characters.
  auto owner = std::make_shared<const Owner>(Owner{std::move(message), std::move(keep)});
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(owner->message.data()) + start;
  (*call.options)[key] = JsValue(JsBytes(std::move(owner), bytes, size));
  return call;
}
#pragma GCC diagnostic pop

IncomingMessage::BinaryPeek IncomingMessage::peekBinary(std::string_view message) {
  auto header = binaryHeader(message);
  if (!header) return {};
  auto value = JsonReader::parse(*header);
  // Uses the same scan as parseBinary, so both report the same id for a header that is not valid
  // JSON.
  if (!value) return {scanCallbackId(*header), false, *header};
  const JsObject* object = value->asObject();
  if (!object) return {std::nullopt, false, *header};
  const std::string* id = textMember(*object, "callbackId");
  const std::string* type = textMember(*object, "type");
  // The sizes must match exactly: a 76-byte header counts as alone only in an 80-byte message, and
  // one trailing byte makes this false.
  bool headerOnly = type && *type == "call" && object->find("bytes") == object->end() &&
                    header->size() + lengthBytes == message.size();
  return {id ? std::optional(*id) : std::nullopt, headerOnly, *header};
}

}  // namespace mev::platform::bridge

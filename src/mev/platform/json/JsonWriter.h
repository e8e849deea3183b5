#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mev/BridgeContract/JsObjectList.h"
#include "mev/BridgeContract/JsValue.h"
#include "mev/platform/channel/StreamedMessage.h"

namespace mev::platform::json {

/// Appends JSON text to a string. Long strings are appended in bulk runs; only what JSON needs
/// is escaped (quote, backslash, control characters), and bytes that are not valid UTF-8 become
/// U+FFFD so that every message stays valid UTF-8.
///   string("a\"b\n")    => "a\"b\n"  (quote and line feed escaped; "é" stays as it is)
///   string("\xFF")      => "\uFFFD" written as its UTF-8 bytes
///   integer(4)          => 4        real(4.5) => 4.5      real(NaN) => null
///   value(JsObject{{"k", JsValue(true)}}) => {"k":true}
/// Integers are written without fraction or exponent.
///
/// Written into a `StreamedMessage`, the first large text value of the message (a string of at
/// least `streamedTextThreshold` bytes, or a `JsStreamedText`) becomes the message's body: its
/// escaped bytes are produced block by block when the message is sent, from the value itself,
/// and what follows it goes to the trailer. The bytes are the same as written whole; the value
/// must outlive the message's sending. A streamed text is written as it is produced; a byte in it
/// that JSON would escape (breaking its promise) is written as "?", so the message stays valid.
/// Thread rules: one writer per thread; it only touches its message.
class JsonWriter {
 public:
  /// Texts from this size on are streamed into a message rather than copied into it.
  static constexpr std::size_t streamedTextThreshold = std::size_t{1} << 20;
  /// The size of the blocks a streamed text is escaped in.
  static constexpr std::size_t streamBlock = std::size_t{1} << 20;

  explicit JsonWriter(std::string& out) : out_(&out) {}
  explicit JsonWriter(channel::StreamedMessage& message)
      : out_(&message.head), message_(&message) {}

  /// Punctuation and other text known to be JSON already.
  void raw(std::string_view text) { out_->append(text); }
  /// `"key":`
  void key(std::string_view key);
  void string(std::string_view text);
  void integer(std::int64_t number);
  void real(double number);
  void boolean(bool flag) { out_->append(flag ? "true" : "false"); }
  void null() { out_->append("null"); }
  void value(const JsValue& value);
  void object(const JsObject& object);
  void array(const JsArray& array);
  /// The same text as `array` of the list's `toArray`.
  void objectList(const JsObjectList& list);

  /// Hands the escaped form of `text` (without quotes) to `sink` in blocks of about
  /// `streamBlock` bytes, never splitting a UTF-8 sequence; false when the sink refused one.
  static bool escapeInBlocks(std::string_view text, const channel::StreamedMessage::Sink& sink);

 private:
  void textValue(const std::string& text);
  void streamedText(const JsStreamedText& text);
  bool canStream() const { return message_ != nullptr && !message_->hasBody(); }
  /// The body starts here: what follows goes to the trailer.
  void startBody(std::uint64_t length, channel::StreamedMessage::Producer body);
  void escapedRun(std::string_view text);
  std::size_t escapeOne(std::string_view text, std::size_t at);

  std::string* out_;
  channel::StreamedMessage* message_ = nullptr;
};

}  // namespace mev::platform::json

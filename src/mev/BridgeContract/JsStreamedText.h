#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mev {

/// A text value too large to hold whole beside its source: its length, and a producer that
/// hands its bytes over block by block when the value is written (the base64 of a file's bytes,
/// encoded straight from them into the message). The text is plain ASCII that needs no escape
/// in JSON: letters, digits and punctuation other than the quote and the backslash.
///
///   JsStreamedText text(4, [](const JsStreamedText::Sink& sink) { return sink("aGk="); });
///   text.length() => 4;  std::string(text) => "aGk="
///
/// The producer may run more than once (each write of the value runs it), so it holds its
/// source. Copies share the producer; two values are equal when they share it.
/// Thread rules: a value; the producer runs on the writing thread.
class JsStreamedText {
 public:
  /// Takes the next block; false when the writer wants no more (the message was dropped).
  using Sink = std::function<bool(std::string_view block)>;
  /// Hands the text to the sink, blocks adding up to `length`; false when the sink refused one.
  using Producer = std::function<bool(const Sink& sink)>;

  /// What the blocks hold: plain text, which the writer checks as it goes (a byte that would
  /// need escaping is written as "?"); or base64 made by the foundation's encoder, which holds
  /// nothing but its alphabet and is written as it comes.
  enum class Content { plainText, base64 };

  JsStreamedText(std::uint64_t length, Producer producer, Content content = Content::plainText);
  /// Plain text held by `owner` (a long text of a message, left in the message's own buffer):
  /// produced in one block, and readable in place with `heldText`.
  static JsStreamedText held(std::shared_ptr<const void> owner, std::string_view text);

  std::uint64_t length() const { return length_; }
  Content content() const { return content_; }
  /// Runs the producer into `sink`.
  bool produce(const Sink& sink) const { return (*producer_)(sink); }
  /// The text in place, for a value made by `held`: valid for as long as this value or a copy
  /// of it lives; absent for a produced text.
  std::optional<std::string_view> heldText() const { return held_; }
  /// What keeps the held text, for a reader that keeps the view longer than the value.
  const std::shared_ptr<const void>& holder() const { return holder_; }
  /// The whole text, for readers that need it at once.
  std::string text() const;
  explicit operator std::string() const { return text(); }

  friend bool operator==(const JsStreamedText& a, const JsStreamedText& b) {
    return a.producer_ == b.producer_;
  }

 private:
  std::uint64_t length_;
  std::shared_ptr<const Producer> producer_;
  Content content_;
  std::optional<std::string_view> held_;
  std::shared_ptr<const void> holder_;
};

}  // namespace mev

#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mev::platform::channel {

/// One outgoing message in three parts: the text before its large value, the value's bytes as a
/// producer hands them over block by block, and the text after it. The length is known before a
/// byte is written (a WebSocket frame needs it up front), so the value is never held whole as
/// message text:
///
///   {"type":"result",...,"data":{"data":"   <- head
///   QUJD... (produced in blocks of ~1 MiB)  <- body, bodyLength bytes
///   "}}                                     <- trailer
///
/// A message without a body is its head alone. Header-only, for every channel's library.
/// Thread rules: a value; the producer runs on the thread that writes the message.
struct StreamedMessage {
  /// Takes the next block; false when the channel can take no more (the message is dropped).
  using Sink = std::function<bool(std::string_view block)>;
  /// Hands the body to the sink, blocks adding up to `bodyLength`; false when the sink refused.
  using Producer = std::function<bool(const Sink& sink)>;

  std::string head;
  std::uint64_t bodyLength = 0;
  Producer body;
  std::string trailer;
  /// A message of bytes: its head is the binary header (a length and the JSON header), its body
  /// the raw bytes, and it travels as a binary frame (only on channels that carry bytes).
  bool binary = false;

  bool hasBody() const { return static_cast<bool>(body); }
  std::uint64_t size() const { return head.size() + bodyLength + trailer.size(); }
  /// The message as one text (for channels that take it so, and for tests).
  std::string whole() const {
    std::string text;
    text.reserve(size());
    text.append(head);
    if (body) {
      body([&](std::string_view block) {
        text.append(block);
        return true;
      });
    }
    text.append(trailer);
    return text;
  }
};

}  // namespace mev::platform::channel

#pragma once

#include <string>

namespace mev::platform::bridge {

/// The text of one outgoing message, built in a per-thread buffer that keeps its capacity, so
/// that a stream of large results (a chunked read) does not allocate and fault in fresh memory
/// for every message. Buffers above `keptCapacity` are released after use.
///   MessageBuffer buffer;  ProtocolMessage::event(buffer.text(), ...);
///   channel.send(buffer.text());
/// Thread rules: a lease of the calling thread's buffer; use it on that thread only. A nested
/// lease on the same thread gets a buffer of its own.
class MessageBuffer {
 public:
  static constexpr std::size_t keptCapacity = 32 * 1024 * 1024;

  MessageBuffer();
  ~MessageBuffer();
  MessageBuffer(const MessageBuffer&) = delete;
  MessageBuffer& operator=(const MessageBuffer&) = delete;

  std::string& text() { return *text_; }

 private:
  std::string own_;
  std::string* text_;
  bool leased_ = false;
};

}  // namespace mev::platform::bridge

#pragma once

#include <functional>
#include <string>

namespace mev::platform::bridge {

/// One client's connection to the bridge, carrying protocol messages: one JSON object per
/// message, as text without the line feed (stdio: a line; browser: a WebSocket text frame).
/// Thread rules: `send` may be called from any thread and writes each message whole; incoming
/// messages are delivered one at a time, in order.
class MessageChannel {
 public:
  virtual ~MessageChannel() = default;

  /// Starts delivering: `onMessage` for every incoming message, then `onEnd` once when the
  /// client has ended (end of input, socket closed).
  virtual void start(std::function<void(std::string)> onMessage, std::function<void()> onEnd) = 0;
  /// Sends one message whole and flushed; dropped once the channel is closed.
  virtual void send(const std::string& message) = 0;
  /// Closes the connection; later sends are dropped.
  virtual void close() = 0;
};

}  // namespace mev::platform::bridge

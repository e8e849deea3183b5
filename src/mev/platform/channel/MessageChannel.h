#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mev/platform/channel/StreamedMessage.h"

namespace mev::platform::channel {

/// One client's connection to the bridge, carrying protocol messages: one JSON object per
/// message, as text without the line feed (stdio: a line; browser: a WebSocket text frame).
///
/// Memory stays bounded whatever the client does: an incoming message above the channel's limit
/// is discarded as it arrives and reported to the oversize handler instead, and a client that
/// does not read makes `send` wait (its queue of outgoing messages is bounded) rather than grow.
///
/// Thread rules: `send` may be called from any thread and writes each message whole; incoming
/// messages are delivered one at a time, in order.
class MessageChannel {
 public:
  /// A message of `length` bytes above the channel's `limit`, discarded unread.
  using OversizeHandler = std::function<void(std::uint64_t length, std::uint64_t limit)>;

  /// The default limit of an incoming message (mev-app's --max-message).
  static constexpr std::uint64_t defaultMaxMessageBytes = std::uint64_t{1} << 30;

  virtual ~MessageChannel() = default;

  /// Starts delivering: `onMessage` for every incoming message, then `onEnd` once when the
  /// client has ended (end of input, socket closed).
  virtual void start(std::function<void(std::string)> onMessage, std::function<void()> onEnd) = 0;
  /// Runs, in order with `onMessage`, for every message above the limit. Set before `start`;
  /// channels without a limit never call it.
  virtual void setOversizeHandler(OversizeHandler /*handler*/) {}
  /// Sends one message whole and flushed; dropped once the channel is closed. Waits while the
  /// client's outgoing queue is full, so call it from a thread that serves this client alone.
  /// The message is taken, never copied: pass it moved.
  virtual void send(std::string message) = 0;
  /// Sends like `send` without ever waiting for room, for a thread that serves every client (the
  /// main thread): the ready line and scene echoes. Their few bytes may pass the queue's bound.
  virtual void sendWithoutWaiting(std::string message) { send(std::move(message)); }
  /// Sends one message given as head, body producer and trailer, written whole and in order
  /// with the others like `send`, and returns once its producer has run: the body is produced on
  /// the calling thread, in blocks, as the client takes it, never held whole. Dropped (the
  /// producer stopped) once the channel is closed. This default writes the message as one text.
  virtual void sendStreamed(StreamedMessage message) { send(message.whole()); }
  /// Takes a binary message, and what keeps its room in the channel's bounds: hold it for as
  /// long as the message's bytes are held (until the disk has taken them), so that a client
  /// whose bytes wait is not read meanwhile.
  using BinaryHandler = std::function<void(std::string message, std::shared_ptr<void> room)>;

  /// Runs, in order with `onMessage`, for every binary message (a header and raw bytes, see
  /// `IncomingMessage::parseBinary`). Set before `start`; channels that carry text only never
  /// call it.
  virtual void setBinaryHandler(BinaryHandler /*handler*/) {}
  /// Whether the channel carries bytes as bytes: results that hold `JsBytes` then go as binary
  /// messages; elsewhere their bytes are written as base64 text.
  virtual bool carriesBytes() const { return false; }
  /// Closes the connection; later sends are dropped.
  virtual void close() = 0;
  /// Whether the end of the client's input means the client is gone (a page that closed), so
  /// that the work done for it may stop. The end of standard input does not: the client still
  /// reads what the host sends.
  virtual bool endMeansClientGone() const { return false; }
};

}  // namespace mev::platform::channel

#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "mev/platform/bridge/MessageChannel.h"

namespace mev::platform::bridge {

/// The bridge's side of one client channel: sends messages and counts the work still owed to
/// the client (pending calls, scene events on their way). After the end of input the channel is
/// closed as soon as no work is left, so every pending call gets its final message first.
///   beginWork(); endOfInput();   // still open: one call pending
///   send(final result); endWork();   // closed now
/// Thread rules: every operation is safe from any thread.
class BridgeConnection {
 public:
  explicit BridgeConnection(std::shared_ptr<MessageChannel> channel);

  /// Waits while the client's outgoing queue is full (see `MessageChannel::send`).
  void send(std::string message) { channel_->send(std::move(message)); }
  /// A message with a large value produced as it is written (see `MessageChannel::sendStreamed`).
  void sendStreamed(StreamedMessage message) { channel_->sendStreamed(std::move(message)); }
  /// For the main thread, which serves every client: never waits.
  void sendWithoutWaiting(std::string message) { channel_->sendWithoutWaiting(std::move(message)); }

  /// Whether results may carry bytes as bytes (see `MessageChannel::carriesBytes`).
  bool carriesBytes() const { return channel_->carriesBytes(); }

  void beginWork();
  void endWork();
  /// The client will send nothing more.
  void endOfInput();
  bool isClosed() const;

 private:
  void closeIfDone(std::unique_lock<std::mutex>& lock);

  std::shared_ptr<MessageChannel> channel_;
  mutable std::mutex mutex_;
  std::size_t pending_ = 0;
  bool inputEnded_ = false;
  bool closed_ = false;
};

}  // namespace mev::platform::bridge

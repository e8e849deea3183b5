#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "MessageDispatcher.h"

namespace mev::platform::bridge {

/// The incoming side of one WebSocket channel: messages read from the socket wait here until
/// the channel is started, then reach `onMessage` on the dispatcher thread one at a time and in
/// order, followed by one `onEnd` once the socket has ended.
///
/// Thread rules: `push` and `finish` from the socket's thread, `start` from any thread; the
/// callbacks run on the dispatcher thread only. After `onEnd` both callbacks are released, so
/// that callbacks holding their channel do not keep it alive for ever.
class ChannelInbox : public std::enable_shared_from_this<ChannelInbox> {
 public:
  explicit ChannelInbox(std::shared_ptr<MessageDispatcher> dispatcher);

  void start(std::function<void(std::string)> onMessage, std::function<void()> onEnd);
  void push(std::string message);
  void finish();

 private:
  void scheduleDrain();
  void drain();

  std::shared_ptr<MessageDispatcher> dispatcher_;
  std::mutex mutex_;
  std::function<void(std::string)> onMessage_;
  std::function<void()> onEnd_;
  std::deque<std::string> pending_;
  bool started_ = false;
  bool ended_ = false;
  bool endDelivered_ = false;
};

}  // namespace mev::platform::bridge

#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "mev/platform/bridge/MessageChannel.h"
#include "mev/platform/bridge/serve/MessageBudget.h"
#include "mev/platform/exec/SerialQueue.h"

namespace mev::platform::bridge {

/// The incoming side of one WebSocket channel: messages read from the socket wait here until
/// the channel is started, then reach `onMessage` on the page's dispatcher (a serial queue: its
/// calling thread) one at a time and in order, followed by one `onEnd` once the socket has ended.
/// Messages that were too long arrive as their lengths, through the oversize handler, in order.
///
/// The inbox is bounded: once `bound` bytes wait, `push` answers false and the reader stops
/// reading the socket; `onRoom` tells it when the calling thread has taken the inbox below the
/// bound again. So a page whose calls wait (on a full outgoing queue, on a slow method) is not
/// read meanwhile.
///
/// Thread rules: `push`, `pushOversize` and `finish` from the socket's thread, `start` from any
/// thread; the callbacks run on the dispatcher only. After `onEnd` every callback is
/// released, so that callbacks holding their channel do not keep it alive for ever.
class ChannelInbox : public std::enable_shared_from_this<ChannelInbox> {
 public:
  static constexpr std::size_t defaultBound = std::size_t{16} << 20;
  /// Counted for every message besides its bytes.
  static constexpr std::size_t messageOverhead = 128;

  explicit ChannelInbox(std::shared_ptr<exec::SerialQueue> dispatcher,
                        std::size_t bound = defaultBound);

  void start(std::function<void(std::string)> onMessage, std::function<void()> onEnd);
  /// Set before `start`.
  void setOversizeHandler(MessageChannel::OversizeHandler handler);
  /// Takes the binary messages, in order with the others. Set before `start`. A binary message
  /// keeps its room in the inbox's bound and in the budget until the handler lets go of the room
  /// it was given, not only until it has been handled: bytes that wait for the disk hold back
  /// the reading of this page.
  void setBinaryHandler(MessageChannel::BinaryHandler handler);
  /// Runs on the dispatcher whenever a full inbox has room again. Set before the first
  /// `push`.
  void setRoomHandler(std::function<void()> onRoom);

  /// Queues a message; false when the inbox is now full (read no more until `onRoom`). `held`,
  /// the message's room in the host-wide budget, is given back once it has been handled.
  bool push(std::string message, MessageBudget::Reservation held = {});
  /// Queues a binary message, as `push` does a text one.
  bool pushBinary(std::string message, MessageBudget::Reservation held = {});
  /// Queues the report of a message of `length` bytes above `limit`; false as for `push`.
  bool pushOversize(std::uint64_t length, std::uint64_t limit);
  void finish();

  /// The dispatcher the callbacks run on.
  const std::shared_ptr<exec::SerialQueue>& dispatcher() const { return dispatcher_; }

 private:
  struct Oversize {
    std::uint64_t length;
    std::uint64_t limit;
  };
  struct Binary {
    std::string bytes;
  };
  using Entry = std::variant<std::string, Oversize, Binary>;
  struct Pending {
    Entry entry;
    MessageBudget::Reservation held;
  };

  bool queue(Pending pending, std::size_t bytes);
  // Call with the lock held.
  void scheduleDrain(std::unique_lock<std::mutex>& lock);
  void drain();
  void deliver(Pending pending);
  /// The room of a binary message of `bytes`, given back when the last holder lets go.
  std::shared_ptr<void> roomOf(std::size_t bytes, MessageBudget::Reservation held);
  void giveBack(std::size_t bytes);

  std::shared_ptr<exec::SerialQueue> dispatcher_;
  const std::size_t bound_;
  std::mutex mutex_;
  std::function<void(std::string)> onMessage_;
  std::function<void()> onEnd_;
  MessageChannel::OversizeHandler onOversize_;
  MessageChannel::BinaryHandler onBinary_;
  std::function<void()> onRoom_;
  std::deque<Pending> pending_;
  std::size_t pendingBytes_ = 0;
  bool full_ = false;
  bool drainScheduled_ = false;
  bool started_ = false;
  bool ended_ = false;
  bool endDelivered_ = false;
};

}  // namespace mev::platform::bridge

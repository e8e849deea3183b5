/*
 * Hands messages from the socket's thread to the page's dispatcher through one queue guarded by a
 * mutex. Each entry adds its size to a running total, which decides when the reader must pause and
 * when it may go on. At most one drain job is scheduled at a time; it delivers entries with the
 * mutex released and reports the end only once the queue is empty.
 */
#include "mev/platform/bridge/serve/ChannelInbox.h"

namespace mev::platform::bridge {

namespace {

std::size_t countedBytes(std::size_t bytes) {
  return bytes + ChannelInbox::messageOverhead;
}

}  // namespace

ChannelInbox::ChannelInbox(std::shared_ptr<exec::SerialQueue> dispatcher, std::size_t bound)
    : dispatcher_(std::move(dispatcher)), bound_(bound) {}

void ChannelInbox::start(std::function<void(std::string)> onMessage, std::function<void()> onEnd) {
  std::unique_lock lock(mutex_);
  if (started_) return;
  started_ = true;
  onMessage_ = std::move(onMessage);
  onEnd_ = std::move(onEnd);
  // Messages, or even the end, may have arrived before the start; this gets them delivered.
  scheduleDrain(lock);
}

void ChannelInbox::setOversizeHandler(MessageChannel::OversizeHandler handler) {
  std::lock_guard lock(mutex_);
  if (!started_) onOversize_ = std::move(handler);
}

void ChannelInbox::setBinaryHandler(MessageChannel::BinaryHandler handler) {
  std::lock_guard lock(mutex_);
  if (!started_) onBinary_ = std::move(handler);
}

void ChannelInbox::setRoomHandler(std::function<void()> onRoom) {
  std::lock_guard lock(mutex_);
  onRoom_ = std::move(onRoom);
}

bool ChannelInbox::push(std::string message, MessageBudget::Reservation held) {
  // Measured first, because the move below empties the message.
  std::size_t bytes = countedBytes(message.size());
  return queue({std::move(message), std::move(held)}, bytes);
}

bool ChannelInbox::pushBinary(std::string message, MessageBudget::Reservation held) {
  std::size_t bytes = countedBytes(message.size());
  return queue({Binary{std::move(message)}, std::move(held)}, bytes);
}

bool ChannelInbox::pushOversize(std::uint64_t length, std::uint64_t limit) {
  return queue({Oversize{length, limit}, {}}, countedBytes(0));
}

bool ChannelInbox::queue(Pending pending, std::size_t bytes) {
  std::unique_lock lock(mutex_);
  // After the end a message is dropped, and true means only that the reader need not wait.
  if (ended_) return true;
  pending_.push_back(std::move(pending));
  pendingBytes_ += bytes;
  // The message that reaches the bound is still queued. With a bound of 1000, two messages of 400
  // bytes count 528 each: the first push answers true, the second, at 1056, false. Taking one out
  // leaves 528, and the reader is told to go on.
  full_ = pendingBytes_ >= bound_;
  // Read while the lock is held, since scheduleDrain() may release it.
  bool room = !full_;
  scheduleDrain(lock);
  return room;
}

void ChannelInbox::finish() {
  std::unique_lock lock(mutex_);
  if (ended_) return;
  ended_ = true;
  scheduleDrain(lock);
}

// One drain job at a time is enough: it takes everything queued until it finds the inbox empty.
void ChannelInbox::scheduleDrain(std::unique_lock<std::mutex>& lock) {
  if (drainScheduled_ || !started_) return;
  drainScheduled_ = true;
  lock.unlock();
  // The job holds a shared pointer, so the inbox outlives its own drain.
  dispatcher_->async([self = shared_from_this()] { self->drain(); });
}

// Runs on the dispatcher only, so messages keep their order whoever scheduled the drain.
void ChannelInbox::drain() {
  for (;;) {
    std::unique_lock lock(mutex_);
    if (endDelivered_) return;
    if (!pending_.empty()) {
      Pending pending = std::move(pending_.front());
      pending_.pop_front();
      // A binary message's room goes back once its bytes are let go (`roomOf`).
      const auto* text = std::get_if<std::string>(&pending.entry);
      if (!std::holds_alternative<Binary>(pending.entry)) {
        pendingBytes_ -= countedBytes(text ? text->size() : 0);
      }
      std::function<void()> onRoom;
      // Clearing full_ along with the test makes onRoom run once for each time the inbox was full.
      if (full_ && pendingBytes_ < bound_) {
        full_ = false;
        onRoom = onRoom_;
      }
      lock.unlock();
      if (onRoom) onRoom();
      deliver(std::move(pending));
      // Only now, handled, does the message give back its room in the budget.
      continue;
    }
    // Cleared under the same lock that found the queue empty, so a later push schedules a new
    // drain and no message is left behind.
    drainScheduled_ = false;
    if (!ended_) return;
    endDelivered_ = true;
    auto onEnd = std::move(onEnd_);
    onEnd_ = nullptr;
    onMessage_ = nullptr;
    onOversize_ = nullptr;
    onBinary_ = nullptr;
    onRoom_ = nullptr;
    lock.unlock();
    if (onEnd) onEnd();
    return;
  }
}

std::shared_ptr<void> ChannelInbox::roomOf(std::size_t bytes, MessageBudget::Reservation held) {
  // The reservation lives in the deleter, which runs when the last copy of the returned pointer
  // goes: first the budget gets its room back, then the inbox.
  auto room = std::make_shared<MessageBudget::Reservation>(std::move(held));
  // The inbox may be gone by then: its room goes with it.
  return std::shared_ptr<void>(room.get(), [room, bytes, weak = weak_from_this()](void*) mutable {
    room.reset();
    if (auto self = weak.lock()) self->giveBack(bytes);
  });
}

// Runs on whichever thread drops the last reference to the room, so onRoom may be called from
// there too.
void ChannelInbox::giveBack(std::size_t bytes) {
  std::function<void()> onRoom;
  {
    std::lock_guard lock(mutex_);
    pendingBytes_ -= countedBytes(bytes);
    if (full_ && pendingBytes_ < bound_) {
      full_ = false;
      onRoom = onRoom_;
    }
  }
  if (onRoom) onRoom();
}

void ChannelInbox::deliver(Pending pending) {
  Entry& entry = pending.entry;
  std::function<void(std::string)> onMessage;
  MessageChannel::OversizeHandler onOversize;
  MessageChannel::BinaryHandler onBinary;
  {
    // The handlers are copied so that they run without the mutex, which they may need again by
    // letting go of a room.
    std::lock_guard lock(mutex_);
    onMessage = onMessage_;
    onOversize = onOversize_;
    onBinary = onBinary_;
  }
  if (auto* text = std::get_if<std::string>(&entry)) {
    if (onMessage) onMessage(std::move(*text));
  } else if (auto* binary = std::get_if<Binary>(&entry)) {
    // Without a binary handler the room is released at the end of this block, so the bytes do not
    // stay counted.
    auto room = roomOf(binary->bytes.size(), std::move(pending.held));
    if (onBinary) onBinary(std::move(binary->bytes), std::move(room));
  } else if (onOversize) {
    const auto& oversize = std::get<Oversize>(entry);
    onOversize(oversize.length, oversize.limit);
  }
}

}  // namespace mev::platform::bridge

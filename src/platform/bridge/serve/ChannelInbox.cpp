/*
 * Buffers incoming messages until the channel starts, then delivers them on the dispatcher thread.
 * `start`, `push` and `finish` change the state under the mutex and post a drain, which does all
 * the delivering. The inbox must be owned by a shared pointer, because each posted drain keeps it
 * alive.
 */
#include "ChannelInbox.h"

namespace mev::platform::bridge {

ChannelInbox::ChannelInbox(std::shared_ptr<MessageDispatcher> dispatcher)
    : dispatcher_(std::move(dispatcher)) {}

void ChannelInbox::start(std::function<void(std::string)> onMessage, std::function<void()> onEnd) {
  {
    std::lock_guard lock(mutex_);
    // A second start is ignored, and the first callbacks stay.
    if (started_) return;
    started_ = true;
    onMessage_ = std::move(onMessage);
    onEnd_ = std::move(onEnd);
  }
  scheduleDrain();
}

void ChannelInbox::push(std::string message) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    pending_.push_back(std::move(message));
  }
  scheduleDrain();
}

void ChannelInbox::finish() {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
  }
  scheduleDrain();
}

void ChannelInbox::scheduleDrain() {
  dispatcher_->post([self = shared_from_this()] { self->drain(); });
}

// Runs on the dispatcher thread only, so messages keep their order whoever scheduled the drain.
void ChannelInbox::drain() {
  for (;;) {
    std::unique_lock lock(mutex_);
    if (!started_ || endDelivered_) return;
    // Waiting messages are tested before the end flag, so those pushed before `finish` still
    // arrive ahead of `onEnd`, even if the channel starts later.
    if (!pending_.empty()) {
      std::string message = std::move(pending_.front());
      pending_.pop_front();
      auto onMessage = onMessage_;
      // Callbacks run unlocked, so they may call back into the inbox without deadlock.
      lock.unlock();
      if (onMessage) onMessage(std::move(message));
      continue;
    }
    if (!ended_) return;
    endDelivered_ = true;
    auto onEnd = std::move(onEnd_);
    onEnd_ = nullptr;
    onMessage_ = nullptr;
    lock.unlock();
    if (onEnd) onEnd();
    return;
  }
}

}  // namespace mev::platform::bridge

/*
 * Passes blocks in order between two threads through a queue under one mutex, with a second list
 * of used buffers for reuse. A reader that finds the queue empty leaves a callback, which the next
 * put or finish takes out and runs after unlocking. Abandoning empties both lists and makes later
 * puts fail.
 */
#include "mev/platform/bridge/serve/FrameStream.h"

namespace mev::platform::bridge {

namespace {

// Spare buffers kept for reuse: as many as a sender keeps in flight in practice.
constexpr std::size_t keptSpares = 4;

}  // namespace

bool FrameStream::put(std::string_view block) {
  std::unique_lock lock(mutex_);
  if (abandoned_) return false;
  std::string buffer;
  if (!spare_.empty()) {
    buffer = std::move(spare_.back());
    spare_.pop_back();
  }
  buffer.assign(block);
  queued_.push_back(std::move(buffer));
  notify(lock);
  return true;
}

bool FrameStream::hasRoom() {
  std::lock_guard lock(mutex_);
  return abandoned_ || queued_.size() < depth;
}

void FrameStream::finish() {
  std::unique_lock lock(mutex_);
  finished_ = true;
  notify(lock);
}

// Entered with the lock held and left with it released, so the callback may call `next` without
// deadlock.
void FrameStream::notify(std::unique_lock<std::mutex>& lock) {
  auto onReady = std::move(onReady_);
  onReady_ = nullptr;
  lock.unlock();
  if (onReady) onReady();
}

FrameStream::Next FrameStream::next(std::string& block, std::function<void()> onReady) {
  std::lock_guard lock(mutex_);
  if (!queued_.empty()) {
    block = std::move(queued_.front());
    queued_.pop_front();
    return Next::block;
  }
  // Checked only once the queue is empty, so blocks put before `finish` still come out.
  if (finished_) return Next::end;
  onReady_ = std::move(onReady);
  return Next::waiting;
}

void FrameStream::recycle(std::string block) {
  std::lock_guard lock(mutex_);
  if (spare_.size() < keptSpares) spare_.push_back(std::move(block));
}

void FrameStream::abandon(const std::function<void(std::size_t)>& dropped) {
  std::deque<std::string> queued;
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    queued.swap(queued_);
    spare_.clear();
    onReady_ = nullptr;
  }
  for (const std::string& block : queued) dropped(block.size());
}

}  // namespace mev::platform::bridge

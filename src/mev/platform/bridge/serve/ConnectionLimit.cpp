/*
 * Counts taken places under one mutex and hands each out as a shared_ptr whose deleter gives it
 * back and runs the waiting callback.
 */
#include "mev/platform/bridge/serve/ConnectionLimit.h"

namespace mev::platform::bridge {

ConnectionLimit::Slot ConnectionLimit::tryTake(std::function<void()> onFree) {
  std::lock_guard lock(mutex_);
  if (open_ >= capacity_) {
    // Only one callback is kept: a second refused take replaces the first.
    onFree_ = std::move(onFree);
    return nullptr;
  }
  ++open_;
  // The slot keeps the limit alive, so it may outlive its server.
  return Slot(static_cast<void*>(this), [self = shared_from_this()](void*) { self->release(); });
}

std::size_t ConnectionLimit::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void ConnectionLimit::release() {
  std::function<void()> onFree;
  {
    std::lock_guard lock(mutex_);
    --open_;
    onFree = std::move(onFree_);
    onFree_ = nullptr;
  }
  if (onFree) onFree();
}

}  // namespace mev::platform::bridge

#include "mev/FileTransferPlugin/SubscriptionHandles.h"

#include <optional>
#include <utility>

namespace mev {

using platform::streams::AnyCancellable;

SubscriptionHandles::Id SubscriptionHandles::reserve() {
  std::lock_guard lock(mutex_);
  return next_++;
}

void SubscriptionHandles::insert(Id id, AnyCancellable handle) {
  std::lock_guard lock(mutex_);
  if (releasedEarly_.erase(id) == 0) handles_.emplace(id, std::move(handle));
  // Otherwise the stream has ended already: `handle` is destroyed with this frame, after the
  // lock is released (its cancel takes the stream's own locks).
}

void SubscriptionHandles::release(Id id) {
  std::optional<AnyCancellable> dropped;
  {
    std::lock_guard lock(mutex_);
    auto found = handles_.find(id);
    if (found == handles_.end()) {
      releasedEarly_.insert(id);
      return;
    }
    dropped.emplace(std::move(found->second));
    handles_.erase(found);
  }
}

std::size_t SubscriptionHandles::size() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

}  // namespace mev

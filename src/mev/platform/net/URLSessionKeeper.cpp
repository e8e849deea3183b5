/*
 * Holds sessions for an owner and ends them together. Sessions leave the list under the mutex, but
 * `invalidateAndCancel` runs on them after it is released, so a call that waits for last callbacks
 * does not block threads that want the list.
 */
#include "mev/platform/net/URLSessionKeeper.h"

#include <algorithm>
#include <iterator>

namespace mev::platform::net {

URLSessionKeeper::~URLSessionKeeper() {
  endAll();
}

void URLSessionKeeper::keep(std::shared_ptr<URLSession> session) {
  std::vector<std::shared_ptr<URLSession>> ended;
  {
    std::lock_guard lock(mutex_);
    auto split = std::stable_partition(sessions_.begin(), sessions_.end(),
                                       [](const auto& kept) { return !kept->hasEnded(); });
    // Moved out first, as erasing live pointers could destroy a session under the lock.
    ended.assign(std::make_move_iterator(split), std::make_move_iterator(sessions_.end()));
    sessions_.erase(split, sessions_.end());
    sessions_.push_back(std::move(session));
  }
  // Nothing is left to cancel in these: this only lets them go.
  for (const auto& session : ended) session->invalidateAndCancel();
}

void URLSessionKeeper::endAll() {
  std::vector<std::shared_ptr<URLSession>> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions.swap(sessions_);
  }
  for (const auto& session : sessions) session->invalidateAndCancel();
}

}  // namespace mev::platform::net

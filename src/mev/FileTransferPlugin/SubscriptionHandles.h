#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "mev/platform/streams/AnyCancellable.h"

namespace mev {

/// The subscription handles of the running transfers of a plug-in. A handle keeps its
/// subscription alive; it is let go as soon as the transfer's stream has ended, so a long-running
/// app does not collect one handle per transfer it ever made.
///
///   auto id = handles.reserve();
///   auto handle = sink(publisher, [&](Completion) { ...; handles.release(id); }, ...);
///   handles.insert(id, std::move(handle));   // dropped at once when released already
///
/// A stream may end before its handle is inserted (a subscriber that attaches after the end is
/// told at once); `release` then marks the id, and `insert` drops the handle instead of keeping it.
///
/// Thread rules: all operations from any thread. Handles are destroyed outside the lock.
class SubscriptionHandles {
 public:
  using Id = std::uint64_t;

  /// A new id for a handle about to be made.
  Id reserve();
  /// Keeps the handle until `release(id)`, or drops it now when that came first.
  void insert(Id id, platform::streams::AnyCancellable handle);
  /// Lets the handle go (or marks the id when the handle is not inserted yet).
  void release(Id id);
  /// Handles kept now.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  Id next_ = 0;
  std::map<Id, platform::streams::AnyCancellable> handles_;
  std::set<Id> releasedEarly_;
};

}  // namespace mev

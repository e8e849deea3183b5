#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace mev::platform::bridge {

/// At most `capacity` connections open at once. Each open connection holds a slot; its place
/// frees when the last holder lets the slot go, on whatever thread that happens.
///
///   auto slot = limit->tryTake(onFree);   // null when every place is taken: then `onFree`
///                                         // runs once, when a place frees
///   slot.reset();                         // the place is free again
///
/// Thread rules: every member from any thread; `onFree` runs on the thread that frees the place,
/// outside the lock.
class ConnectionLimit : public std::enable_shared_from_this<ConnectionLimit> {
 public:
  using Slot = std::shared_ptr<void>;

  explicit ConnectionLimit(std::size_t capacity) : capacity_(capacity) {}

  Slot tryTake(std::function<void()> onFree);
  std::size_t open() const;

 private:
  void release();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::function<void()> onFree_;
};

}  // namespace mev::platform::bridge

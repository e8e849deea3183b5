#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace mev::platform::streams {

/// A handle that keeps a subscription alive; cancels it when cancelled or destroyed.
/// Thread rules: `cancel` may be called from any thread; it runs the cancel action once.
class AnyCancellable {
 public:
  AnyCancellable() = default;
  explicit AnyCancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  AnyCancellable(AnyCancellable&& other) noexcept : cancel_(other.take()) {}
  AnyCancellable& operator=(AnyCancellable&& other) noexcept {
    if (this != &other) {
      cancel();
      std::function<void()> action = other.take();
      std::lock_guard lock(mutex_);
      cancel_ = std::move(action);
    }
    return *this;
  }
  AnyCancellable(const AnyCancellable&) = delete;
  AnyCancellable& operator=(const AnyCancellable&) = delete;
  ~AnyCancellable() { cancel(); }

  void cancel() {
    std::function<void()> action = take();
    if (action) action();
  }

 private:
  /// Takes the action out under the lock, so that concurrent cancels run it once.
  std::function<void()> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(cancel_, nullptr);
  }

  std::mutex mutex_;
  std::function<void()> cancel_;
};

}  // namespace mev::platform::streams

#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace mev::platform::streams {

/// A handle that keeps a subscription alive; cancels it when cancelled or destroyed.
/// Thread rules: `cancel` may be called from any thread; it runs the cancel action once.
class AnyCancellable {
 public:
  AnyCancellable() = default;
  explicit AnyCancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  AnyCancellable(AnyCancellable&& other) noexcept { swap(other); }
  AnyCancellable& operator=(AnyCancellable&& other) noexcept {
    if (this != &other) {
      cancel();
      swap(other);
    }
    return *this;
  }
  AnyCancellable(const AnyCancellable&) = delete;
  AnyCancellable& operator=(const AnyCancellable&) = delete;
  ~AnyCancellable() { cancel(); }

  void cancel() {
    std::function<void()> action;
    std::swap(action, cancel_);
    if (action) action();
  }

 private:
  void swap(AnyCancellable& other) noexcept { std::swap(cancel_, other.cancel_); }
  std::function<void()> cancel_;
};

}  // namespace mev::platform::streams

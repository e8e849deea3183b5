#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

namespace mev::testing {

/// Runs `swap` over and over on a thread of its own, as fast as it goes, until destroyed:
///
///   Swapper swapper([&] { renameat2(..., RENAME_EXCHANGE); });
///   ... calls racing the swaps ...
///
/// Thread rules: `swap` runs on the swapper's thread only; `swaps` may be read from any thread.
class Swapper {
 public:
  explicit Swapper(std::function<void()> swap)
      : thread_([this, swap = std::move(swap)] {
          while (!stop_.load(std::memory_order_relaxed)) {
            swap();
            swaps_.fetch_add(1, std::memory_order_relaxed);
          }
        }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

  std::uint64_t swaps() const { return swaps_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> swaps_{0};
  std::thread thread_;
};

}  // namespace mev::testing

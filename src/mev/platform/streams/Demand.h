/*
 * Counts demand in one signed 64-bit number whose maximum stands for unlimited. The arithmetic
 * saturates: unlimited absorbs additions and subtractions, and a finite count stops at zero.
 */
#pragma once

#include <cstdint>
#include <limits>

namespace mev::platform::streams {

/// How many more values a subscriber wants: none, a count, or unlimited.
class Demand {
 public:
  static constexpr Demand none() { return Demand(0); }
  static constexpr Demand unlimited() { return Demand(std::numeric_limits<std::int64_t>::max()); }
  static constexpr Demand max(std::int64_t count) { return Demand(count < 0 ? 0 : count); }

  constexpr bool isUnlimited() const { return count_ == std::numeric_limits<std::int64_t>::max(); }
  constexpr bool isNone() const { return count_ == 0; }
  constexpr std::int64_t count() const { return count_; }

  constexpr Demand operator+(Demand other) const {
    if (isUnlimited() || other.isUnlimited()) return unlimited();
    // Compares by subtraction, as adding first could overflow. A sum that reaches the marker value
    // becomes unlimited, so the largest finite count is one below the maximum.
    if (count_ > std::numeric_limits<std::int64_t>::max() - 1 - other.count_) return unlimited();
    return Demand(count_ + other.count_);
  }
  constexpr Demand operator-(std::int64_t n) const {
    if (isUnlimited()) return *this;
    // `max(3) - 5` gives none rather than a negative count.
    return Demand(count_ > n ? count_ - n : 0);
  }
  friend constexpr bool operator==(Demand, Demand) = default;

 private:
  constexpr explicit Demand(std::int64_t count) : count_(count) {}
  std::int64_t count_;
};

}  // namespace mev::platform::streams

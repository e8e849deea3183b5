#pragma once

#include <cstddef>

namespace mev::testing {

/// Counts the allocations through operator new of at least `bytes` while it lives, so that a test
/// can show a large message is moved along rather than copied. The counting operator new exists
/// outside sanitizer builds only (theirs must stay in place): `available()` says so.
///   LargeAllocations counting(64 << 20);  ... send ...  EXPECT_EQ(counting.count(), 0u);
/// Thread rules: one at a time; allocations on every thread are counted.
class LargeAllocations {
 public:
  explicit LargeAllocations(std::size_t bytes);
  ~LargeAllocations();
  LargeAllocations(const LargeAllocations&) = delete;
  LargeAllocations& operator=(const LargeAllocations&) = delete;

  static bool available();
  std::size_t count() const;
};

}  // namespace mev::testing

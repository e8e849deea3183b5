#include "mev/platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace mev::platform {
namespace {

TEST(ClockTest, MediaTimeNeverGoesBackwards) {
  double previous = currentMediaTime();
  for (int i = 0; i < 10000; ++i) {
    double now = currentMediaTime();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

// Compared with the standard library's clocks, so that the unit (seconds, not milli- or
// nanoseconds) and the epoch are both right.
TEST(ClockTest, ClocksAgreeWithTheStandardClocks) {
  using namespace std::chrono;
  double steady = duration<double>(steady_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(currentMediaTime(), steady, 5.0);
  double system = duration<double>(system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(wallClockNow(), system, 5.0);
}

}  // namespace
}  // namespace mev::platform

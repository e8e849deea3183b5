#include "mev/platform/foundation/Clock.h"

#include <time.h>

namespace mev::platform {

namespace {

double secondsOf(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

double currentMediaTime() {
  return secondsOf(CLOCK_MONOTONIC);
}

double wallClockNow() {
  return secondsOf(CLOCK_REALTIME);
}

// Set once as the program starts and never changed.
const double processStarted = wallClockNow();

double processStartTime() {
  return processStarted;
}

}  // namespace mev::platform

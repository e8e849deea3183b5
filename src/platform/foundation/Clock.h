#pragma once

namespace mev::platform {

/// Seconds of the monotonic media clock (CLOCK_MONOTONIC), as a double.
double currentMediaTime();
/// Seconds since 1970 on the wall clock, as a double.
double wallClockNow();

}  // namespace mev::platform

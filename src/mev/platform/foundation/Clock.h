#pragma once

namespace mev::platform {

/// Seconds of the monotonic media clock (CLOCK_MONOTONIC), as a double.
double currentMediaTime();
/// Seconds since 1970 on the wall clock, as a double.
double wallClockNow();
/// `wallClockNow()` as this process started (files older than that no part of it made).
double processStartTime();

}  // namespace mev::platform

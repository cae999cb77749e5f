#pragma once

// Clocks, deadlines and time stamps.

#include <chrono>
#include <cstdint>

namespace tarmel::platform {

// Wall-clock milliseconds since the Unix epoch, for time stamps only: 0 when the
// clock reads before the epoch, the largest value when the count does not fit.
std::uint64_t unix_time_ms();

// Deadlines and waits use the monotonic clock, never the wall clock.
using MonotonicClock = std::chrono::steady_clock;

// Now plus `ms`; the farthest representable point when the sum does not fit, so a
// huge wait is simply unbounded.
MonotonicClock::time_point deadline_after(std::uint64_t ms);

// Milliseconds left until the deadline, 0 once it has passed.
std::uint64_t ms_until(MonotonicClock::time_point deadline);

}  // namespace tarmel::platform

/*
 * Reads the wall clock for time stamps and the steady clock for deadlines, clamping at the ends
 * instead of wrapping.
 */
#include "platform/time.hpp"

#include <limits>

namespace tarmel::platform {

std::uint64_t unix_time_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (ms < 0) return 0;
  return static_cast<std::uint64_t>(ms);
}

MonotonicClock::time_point deadline_after(std::uint64_t ms) {
  const auto now = MonotonicClock::now();
  using Rep = MonotonicClock::duration::rep;
  // How many milliseconds still fit between now and the clock's end.
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(MonotonicClock::time_point::max() - now);
  // Comparing with the room left avoids overflowing now + ms; a wait of 2^64-1 ms ends up as max.
  if (ms >= static_cast<std::uint64_t>(room.count())) return MonotonicClock::time_point::max();
  return now + std::chrono::milliseconds(static_cast<Rep>(ms));
}

std::uint64_t ms_until(MonotonicClock::time_point deadline) {
  const auto now = MonotonicClock::now();
  if (deadline <= now) return 0;
  // Truncates: 1.9 ms left reads as 1, and 0.5 ms as 0.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<std::uint64_t>(left);
}

}  // namespace tarmel::platform

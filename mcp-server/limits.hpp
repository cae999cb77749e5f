#pragma once

#include <cstdint>
#include <optional>

namespace tarmel::mcp {

// A numeric argument's range: below it gives the minimum, above it the maximum,
// absent the default. Limits never refuse.
struct Limit {
  std::uint64_t min;
  std::uint64_t max;
  std::uint64_t fallback;

  constexpr std::uint64_t apply(std::optional<std::uint64_t> v) const {
    if (!v) return fallback;
    return *v < min ? min : *v > max ? max : *v;
  }
};

}  // namespace tarmel::mcp

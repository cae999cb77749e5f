#pragma once

// The ranges that the MCP tools bring their numeric arguments into.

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

// The limits that the single tools and the batch steps share.
inline constexpr Limit kScreens{1, 10, 1};
inline constexpr Limit kTimeout{1, 120000, 60000};
// Image downloads (the tool and the steps) and screenshot steps.
inline constexpr Limit kMediaTimeout{1, 180000, 90000};
inline constexpr Limit kImagesMax{1, 100, 50};
inline constexpr Limit kImagesMaxSize{1, 20000000, 20000000};

}  // namespace tarmel::mcp

/*
 * Checks both saturating operations: sums stop at the largest value, and differences stop at zero.
 */
#include <gtest/gtest.h>

#include <limits>

#include "base/saturating.hpp"

namespace tarmel::base {
namespace {

TEST(Saturating, StopsAtTheEnds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(saturating_add(2, 3), 5u);
  EXPECT_EQ(saturating_add(kMax - 1, 1), kMax);
  // Here kMax - 1 exceeds kMax - 2, so the add returns kMax instead of wrapping around to 0.
  EXPECT_EQ(saturating_add(kMax - 1, 2), kMax);
  EXPECT_EQ(saturating_add(kMax, kMax), kMax);
  EXPECT_EQ(saturating_sub(5, 3), 2u);
  EXPECT_EQ(saturating_sub(3, 5), 0u);
}

}  // namespace
}  // namespace tarmel::base

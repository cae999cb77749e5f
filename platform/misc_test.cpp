#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "platform/random.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"

namespace tarmel::platform {
namespace {

TEST(PlatformRandom, HexIsLowercaseAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto h = random_hex(32);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->size(), 64u);
    EXPECT_EQ(h->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*h);
  }
  EXPECT_EQ(seen.size(), 20u);
  // More than one getentropy call's worth.
  std::vector<std::uint8_t> big(1000);
  EXPECT_TRUE(random_bytes(big).ok());
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
}

TEST(PlatformTime, DeadlinesSaturate) {
  EXPECT_EQ(deadline_after(std::numeric_limits<std::uint64_t>::max()), MonotonicClock::time_point::max());
  EXPECT_EQ(ms_until(deadline_after(0)), 0u);
  const auto left = ms_until(deadline_after(60000));
  EXPECT_GT(left, 59000u);
  EXPECT_LE(left, 60000u);
  EXPECT_GT(ms_until(MonotonicClock::time_point::max()), 1000000000u);
  EXPECT_GT(unix_time_ms(), 1600000000000u);
}

TEST(PlatformLossyUtf8, ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},             // truncated at the end: one replacement
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},     // truncated before a letter
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: each byte
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(lossy_utf8_length(c.in), c.out.size()) << c.in;
  }
}

}  // namespace
}  // namespace tarmel::platform

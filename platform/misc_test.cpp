/*
 * Tests the random helpers (random_hex, random_bytes, hex_lower, random_bytes_pooled),
 * terminal_text, the deadline functions and lossy_utf8 with lossy_utf8_length. The pooled test
 * also forks, checking through a pipe that a child's draw differs from the parent's next draw from
 * the same buffer. Text cases sit in tables, each checked against every function it names.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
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
    // 32 bytes give 64 lowercase hex digits.
    auto h = random_hex(32);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->size(), 64u);
    EXPECT_EQ(h->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*h);
  }
  // All 20 draws must differ.
  EXPECT_EQ(seen.size(), 20u);
  // More than one getentropy call's worth.
  std::vector<std::uint8_t> big(1000);
  // random_bytes fills this in 256-byte calls: 256, 256, 256 and then 232.
  EXPECT_TRUE(random_bytes(big).ok());
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // Each byte becomes two digits, high nibble first: 0xa0 gives "a0", 0x0f gives "0f".
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
}

TEST(PlatformText, TerminalTextReplacesEveryControl) {
  // `r` is the sequence written in place of each replaced piece.
  const std::string r = "\xEF\xBF\xBD";
  // `out` is terminal_text's default result and `one_line` its result with the second argument
  // true; in these cases they differ only where the input has a newline, which one-line mode
  // replaces while tab stays in both.
  struct Case {
    std::string in, out, one_line;
  } cases[] = {
      {"plain text", "plain text", "plain text"},
      {"tab\tand\nline", "tab\tand\nline", "tab\tand" + r + "line"},
      {"\x1b]0;title\x07\x1b[2J", r + "]0;title" + r + r + "[2J", r + "]0;title" + r + r + "[2J"},
      {std::string("nul\0cut", 7) + "\r", "nul" + r + "cut" + r, "nul" + r + "cut" + r},
      {"\x01\x7f", r + r, r + r},
      // C1 controls (U+0080, U+009B CSI, U+009F) go; U+00A0 and beyond stay.
      {"a\xC2\x80" "b\xC2\x9B\xC2\x9F\xC2\xA0", "a" + r + "b" + r + r + "\xC2\xA0",
       "a" + r + "b" + r + r + "\xC2\xA0"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      // Invalid UTF-8: each maximal invalid subsequence becomes one U+FFFD.
      {"x\xFFy\xE2\x82", "x" + r + "y" + r, "x" + r + "y" + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_text(c.in), c.out) << c.in;
    EXPECT_EQ(terminal_text(c.in, true), c.one_line) << c.in;
  }
}

using Draw = std::array<std::uint8_t, 16>;

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
// returning void.
Draw pooled_draw() {
  Draw d{};
  EXPECT_TRUE(random_bytes_pooled(d).ok());
  return d;
}

TEST(PlatformRandom, PooledBytesAreFreshAcrossRefillsAndForks) {
  // Over several refills of the buffer, no draw repeats.
  std::set<Draw> seen;
  // 100 draws of 16 bytes use 1600 bytes, so the 256-byte pool (16 draws) is refilled several
  // times.
  for (int i = 0; i < 100; ++i) seen.insert(pooled_draw());
  EXPECT_EQ(seen.size(), 100u);
  // Above the pool's size, random_bytes_pooled bypasses the pool and calls random_bytes directly.
  std::vector<std::uint8_t> big(300);  // more than the buffer holds
  EXPECT_TRUE(random_bytes_pooled(big).ok());

  // The buffer holds unused bytes now; a child must not hand out what the parent will.
  (void)pooled_draw();
  // The draw before this leaves unused bytes in the thread's pool. fork copies them into the
  // child, where the atfork child handler has advanced the generation, so the child's draw must
  // refill instead.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child sends its 16 bytes through the pipe and reports a short write through its exit
  // status.
  if (child == 0) {
    const Draw d = pooled_draw();
    const bool sent = ::write(fds[1], d.data(), d.size()) == static_cast<ssize_t>(d.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  Draw from_child{};
  EXPECT_EQ(::read(fds[0], from_child.data(), from_child.size()), static_cast<ssize_t>(from_child.size()));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Without the generation check the child would have used exactly the bytes this draw takes.
  EXPECT_NE(pooled_draw(), from_child);
}

TEST(PlatformTime, DeadlinesSaturate) {
  // The largest millisecond count saturates at the clock's maximum instead of overflowing.
  EXPECT_EQ(deadline_after(std::numeric_limits<std::uint64_t>::max()), MonotonicClock::time_point::max());
  EXPECT_EQ(ms_until(deadline_after(0)), 0u);
  const auto left = ms_until(deadline_after(60000));
  // Time passes between the two calls, so the result may be a little under 60000 but not above it.
  EXPECT_GT(left, 59000u);
  EXPECT_LE(left, 60000u);
  // The maximum deadline gives a huge count, not a wrapped one.
  EXPECT_GT(ms_until(MonotonicClock::time_point::max()), 1000000000u);
  // unix_time_ms is wall-clock milliseconds since the epoch, not a count from process start.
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
  // lossy_utf8_length must equal the size of lossy_utf8's result, so it can size a buffer
  // beforehand.
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(lossy_utf8_length(c.in), c.out.size()) << c.in;
  }
}

}  // namespace
}  // namespace tarmel::platform

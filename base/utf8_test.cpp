/*
 * Runs a table of byte strings through decode at offset 0. For each it checks the sequence length,
 * the maximal ill-formed subpart and, for well-formed input, the code point, and it checks that
 * valid agrees. A second test checks that is_white_space accepts every listed member and rejects
 * values just outside its ranges.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "base/utf8.hpp"

namespace tarmel::base::utf8 {
namespace {

TEST(Utf8Decode, WellFormedAndIllFormedSequences) {
  struct Case {
    std::string_view bytes;
    char32_t cp;
    std::size_t length;  // 0: ill-formed
    std::size_t bad;     // the maximal ill-formed subpart
  };
  // Cases sit at the edges of each lead byte's second-byte range: after E0 only A0..BF is
  // accepted, so E0 9F BF stops at k = 1 with one bad byte, while E2 82 then 'a' stops at k = 2.
  const Case cases[] = {
      {"a", U'a', 1, 0},
      {"\x7F", 0x7F, 1, 0},
      {"\xC2\x80", 0x80, 2, 0},
      {"\xDF\xBF", 0x7FF, 2, 0},
      {"\xE0\xA0\x80", 0x800, 3, 0},
      {"\xED\x9F\xBF", 0xD7FF, 3, 0},
      {"\xEE\x80\x80", 0xE000, 3, 0},
      {"\xEF\xBF\xBD", 0xFFFD, 3, 0},
      {"\xF0\x90\x80\x80", 0x10000, 4, 0},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, 0},
      // Overlong forms.
      {"\xC0\xA0", 0, 0, 1},
      {"\xC1\xBF", 0, 0, 1},
      {"\xE0\x80\xA0", 0, 0, 1},
      {"\xE0\x9F\xBF", 0, 0, 1},
      {"\xF0\x80\x80\xA0", 0, 0, 1},
      {"\xF0\x8F\xBF\xBF", 0, 0, 1},
      // Surrogates.
      {"\xED\xA0\x80", 0, 0, 1},
      {"\xED\xBF\xBF", 0, 0, 1},
      // Past U+10FFFF, and bytes that start nothing.
      {"\xF4\x90\x80\x80", 0, 0, 1},
      {"\xF5\x80\x80\x80", 0, 0, 1},
      {"\xF8\x88\x80\x80\x80", 0, 0, 1},
      {"\xFF", 0, 0, 1},
      {"\x80", 0, 0, 1},
      {"\xBF\x80", 0, 0, 1},
      // Cut off by the end of the text, or by a byte that does not continue.
      {"\xC3", 0, 0, 1},
      {"\xE2\x82", 0, 0, 2},
      {"\xF0\x9F\x98", 0, 0, 3},
      {"\xE2\x82" "a", 0, 0, 2},
      {"\xF0\x9F\x98" "a", 0, 0, 3},
      {"\xC3" "\xC3\xA9", 0, 0, 1},
  };
  for (const Case& c : cases) {
    const Decoded d = decode(c.bytes, 0);
    EXPECT_EQ(d.length, c.length) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(d.bad, c.bad) << ::testing::PrintToString(c.bytes);
    // Ill-formed cases carry no code point to compare.
    if (c.length != 0) {
      EXPECT_EQ(d.cp, c.cp) << ::testing::PrintToString(c.bytes);
    }
    // valid holds only when one sequence spans every byte, so a well-formed case passes only if
    // its length equals the string's size.
    EXPECT_EQ(valid(c.bytes), c.length == c.bytes.size()) << ::testing::PrintToString(c.bytes);
  }
  // Decoding starts where it is asked to.
  EXPECT_EQ(decode("a\xC3\xA9", 1).cp, 0xE9u);
}

TEST(Utf8WhiteSpace, FollowsTheProperty) {
  for (char32_t c : {0x09u, 0x0Au, 0x0Bu, 0x0Cu, 0x0Du, 0x20u, 0x85u, 0xA0u, 0x1680u, 0x2000u, 0x200Au, 0x2028u,
                     0x2029u, 0x202Fu, 0x205Fu, 0x3000u})
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Near misses: 0x08 and 0x0E just outside 09..0D, 0x84 just below 0x85, and 0x200B just past
  // 0x200A.
  for (char32_t c : {0x00u, 0x08u, 0x0Eu, 0x1Fu, 0x21u, 0x84u, 0x180Eu, 0x200Bu, 0x200Cu, 0x2060u, 0xFEFFu, 0xFFFDu})
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace tarmel::base::utf8

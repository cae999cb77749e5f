#include "bridge/host/unicode.hpp"

#include <gtest/gtest.h>

#include "bridge/host/auth.hpp"

namespace tarmel::bridge::host {
namespace {

TEST(BridgeHostUnicode, FullLowerCasing) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Sign IN", "sign in"},
      {"ÀÉÎ Ω", "àéî ω"},
      {"İ", "i\u0307"},            // one letter becomes two
      {"ΟΔΟΣ", "οδος"},            // final sigma at the end of a word
      {"ΣΑ", "σα"},                // not final at the start
      {"ΑΣ Β", "ας β"},            // final before a space
      {"ΑΣ.Β", "ασ.β"},            // a full stop is skipped over: a letter follows
      {"Σ", "σ"},                  // alone: no letter before it
      {"Ɜ 𐐀", "ɜ 𐐨"},             // outside the first plane too
      {"already lower 123", "already lower 123"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode::to_lower(c.in), c.out) << c.in;
}

TEST(BridgeHostUnicode, SplitsAtAnyWhiteSpace) {
  const auto pieces = unicode::split_whitespace("  a\u00a0\u00a0b\u3000c\n\td ");
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"a", "b", "c", "d"}));
  EXPECT_TRUE(unicode::split_whitespace(" \u2028 ").empty());
}

TEST(BridgeHostAuth, TokensAreFreshLowercaseHex) {
  const std::string a = auth::generate_auth_token(), b = auth::generate_auth_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(auth::tokens_match(a, a));
  EXPECT_FALSE(auth::tokens_match(a.substr(0, 63), a));
  std::string last = a;
  last.back() = last.back() == '0' ? '1' : '0';
  EXPECT_FALSE(auth::tokens_match(last, a));
  EXPECT_FALSE(auth::tokens_match("", a));
}

}  // namespace
}  // namespace tarmel::bridge::host

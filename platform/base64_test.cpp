/*
 * Runs decode over a table of texts, each with its strictness and either the bytes it yields or
 * the error kind and offset it fails with. A Length offset is the text's size and a Symbol offset
 * is the index of the first bad byte.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/base64.hpp"

namespace tarmel::platform::base64 {
namespace {

using Kind = DecodeError::Kind;

TEST(Base64Decode, TextsAndWhereTheyFail) {
  struct Case {
    std::string_view text;
    bool strict;
    std::string bytes;  // when it decodes
    bool ok;
    Kind kind;
    std::size_t offset;
  };
  const Case cases[] = {
      {"", true, "", true, Kind::Length, 0},
      {"TWFu", true, "Man", true, Kind::Length, 0},
      {"TWE=", true, "Ma", true, Kind::Length, 0},
      {"TQ==", true, "M", true, Kind::Length, 0},
      {"+/+/", true, "\xFB\xFF\xBF", true, Kind::Length, 0},
      {"TWF", true, "", false, Kind::Length, 3},
      {"TWFuT", false, "", false, Kind::Length, 5},
      {"TW-u", true, "", false, Kind::Symbol, 2},
      {"TWFu TWFu", false, "", false, Kind::Length, 9},
      {"TWFuTW\nu", false, "", false, Kind::Symbol, 6},
      {"=WFu", true, "", false, Kind::Symbol, 0},
      {"T===", true, "", false, Kind::Symbol, 1},
      {"TW=u", false, "", false, Kind::Symbol, 2},
      {"TQ==TWFu", false, "", false, Kind::Symbol, 2},
      {"====", false, "", false, Kind::Symbol, 0},
      // Bits past the data: refused only when strict.
      {"TR==", true, "", false, Kind::TailBits, 1},
      {"TR==", false, "M", true, Kind::Length, 0},
      {"TWF=", true, "", false, Kind::TailBits, 2},
      {"TWF=", false, "Ma", true, Kind::Length, 0},
  };
  // In "TQ==TWFu" the text ends in 'u', so there is no padding and the '=' at index 2 is a bad
  // symbol; in "T===" the last two '=' are padding, so the '=' at index 1 fails.
  for (const Case& c : cases) {
    auto r = decode(c.text, c.strict);
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::string(r->begin(), r->end()), c.bytes) << c.text;
    } else {
      EXPECT_EQ(r.error().kind, c.kind) << c.text;
      EXPECT_EQ(r.error().offset, c.offset) << c.text;
    }
  }
}

}  // namespace
}  // namespace tarmel::platform::base64

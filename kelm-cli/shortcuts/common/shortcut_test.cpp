// The helpers that dig values out of the service's answers.

#include "kelm-cli/shortcuts/common/shortcut.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace kelm::shortcuts::common {
namespace {

namespace j = tarmel::json;

// A text that fails to parse is recorded as a test failure and replaced by a default value, so the
// remaining cases still run.
JsonValue Parse(std::string_view text) {
  auto v = j::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : JsonValue();
}

TEST(ShortcutHelpers, ExtractAnyID) {
  // big is 2^60+1, which a double cannot hold, so it exercises the exact integer path; half checks
  // that 2.5 rounds to even, not up.
  const JsonValue v = Parse(
      R"({"f":12345.0,"s":"abc","e":"","b":true,"n":null,"big":1152921504606846977,"neg":-5,"o":{"a":1},"half":2.5,"l":[1,"x"]})");
  struct Case {
    const char* key;
    std::optional<std::string> id;
  };
  // An empty string stays an empty id, unlike null or a missing key; the object and the list fall
  // through to GeneralText.
  for (const Case& c : {Case{"f", "12345"}, Case{"s", "abc"}, Case{"e", ""}, Case{"b", "true"},
                        Case{"n", std::nullopt}, Case{"missing", std::nullopt}, Case{"big", "1152921504606846977"},
                        Case{"neg", "-5"}, Case{"o", "map[a:1]"}, Case{"half", "2"}, Case{"l", "[1 x]"}})
    EXPECT_EQ(ExtractAnyID(v, c.key), c.id) << c.key;
}

TEST(ShortcutHelpers, FindNestedMap) {
  struct Case {
    const char* payload;
    const char* found;  // compact, or null for none
  };
  // The second case shows a non-object under the key being skipped in favour of resp_data; the
  // last three give none because result, body or resp_data holds no object with the key.
  const Case cases[] = {
      {R"({"note":{"id":1},"resp_data":{"note":{"id":2}}})", R"({"id":1})"},
      {R"({"note":"text","resp_data":{"note":{"id":2}}})", R"({"id":2})"},
      {R"({"result":{"note":{"id":3}}})", R"({"id":3})"},
      {R"({"result":{"resp_data":{"note":{"id":4}}}})", R"({"id":4})"},
      {R"({"result":{"body":{"resp_data":{"note":{"id":5}}}}})", R"({"id":5})"},
      // body.resp_data at the top, with no "result", is not looked at.
      {R"({"body":{"resp_data":{"note":{"id":6}}}})", nullptr},
      {R"({"result":"x","resp_data":{"other":1}})", nullptr},
      {R"({"result":{"body":"x"}})", nullptr},
      {R"({"result":{"body":{"resp_data":[1]}}})", nullptr},
  };
  for (const auto& c : cases) {
    const JsonValue v = Parse(c.payload);
    const JsonValue* got = FindNestedMap(v, "note");
    if (c.found == nullptr) {
      EXPECT_EQ(got, nullptr) << c.payload;
    } else {
      ASSERT_NE(got, nullptr) << c.payload;
      EXPECT_EQ(j::to_compact(*got), c.found) << c.payload;
    }
  }
}

TEST(ShortcutHelpers, ExtractList) {
  // result and resp_data both hold a list here, so the two lookups show which one each mode
  // prefers.
  const JsonValue nested = Parse(R"({"result":{"groups":[1]},"resp_data":{"groups":[2]}})");
  EXPECT_EQ(j::to_compact(*extractList(nested, "groups", ListLookup::AlsoResult)), "[1]");
  EXPECT_EQ(j::to_compact(*extractList(nested, "groups")), "[2]");
  // Without AlsoResult, a list nested only under result is not found.
  const JsonValue only_result = Parse(R"({"result":{"topics":[1]}})");
  EXPECT_EQ(extractList(only_result, "topics"), nullptr);
  const JsonValue empty = Parse(R"({"topics":[],"resp_data":{"topics":[1]}})");
  EXPECT_EQ(j::to_compact(*extractList(empty, "topics")), "[]");  // an empty list is a list
  const JsonValue not_list = Parse(R"({"topics":{"a":1}})");
  EXPECT_EQ(extractList(not_list, "topics"), nullptr);
  const JsonValue list = Parse(R"([{"a":1}])");
  EXPECT_EQ(extractList(list, "topics"), &list);
}

TEST(ShortcutHelpers, FieldsAndTruncate) {
  // i is beyond 32-bit range and f is written with an exponent, checking that GeneralText prints
  // both as plain integers.
  const JsonValue v = Parse(R"({"n":null,"i":158148418242,"f":1.5e7,"s":"x"})");
  EXPECT_EQ(strField(v, "n"), "<nil>");
  EXPECT_EQ(strFieldNotNil(v, "n"), "");
  EXPECT_EQ(strField(v, "missing"), "");
  EXPECT_EQ(strField(v, "i"), "158148418242");
  EXPECT_EQ(strField(v, "f"), "15000000");
  EXPECT_EQ(strFieldNotNil(v, "s"), "x");

  // Fifty three-byte characters: the limit counts characters, not bytes, so exactly 50 is kept
  // whole and a 51st forces the cut.
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "字";
  EXPECT_EQ(truncate(fifty, 50), fifty);
  EXPECT_EQ(truncate(fifty + "尾", 50), fifty + "…");
  EXPECT_EQ(truncate("abcdef", 3), "abc…");
  EXPECT_EQ(truncate("ab\xff" "cdef", 3), "ab\xEF\xBF\xBD…");  // never a broken character
  EXPECT_EQ(truncate("", 0), "");
}

TEST(ShortcutHelpers, PathSegmentsAndFiles) {
  struct Case {
    const char* id;
    const char* segment;
  };
  // The traversal case keeps its dots because the id is not dots only; the encoded slashes alone
  // keep it one segment.
  for (const Case& c : {Case{"158148418242", "158148418242"}, Case{"abc-_.~", "abc-_.~"},
                        Case{"1/../../groups/5/topics/9", "1%2F..%2F..%2Fgroups%2F5%2Ftopics%2F9"},
                        Case{"..", "%2E%2E"}, Case{".", "%2E"}, Case{"a b?x#y%z", "a%20b%3Fx%23y%25z"},
                        Case{"笔", "%E7%AC%94"}, Case{"", ""}})
    EXPECT_EQ(PathSegment(c.id), c.segment) << c.id;

  EXPECT_EQ(SplitFiles("a.jpg"), std::vector<std::string>{"a.jpg"});
  // Spaces and tabs around pieces are trimmed, and the trailing comma leaves an empty last piece.
  EXPECT_EQ(SplitFiles(" a.jpg ,\tb.png,"), (std::vector<std::string>{"a.jpg", "b.png", ""}));
  EXPECT_EQ(SplitFiles("\xe3\x80\x80x.png"), std::vector<std::string>{"x.png"});  // ideographic space trimmed
}

}  // namespace
}  // namespace kelm::shortcuts::common

#include "json/value.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/source.hpp"
#include "json/writer.hpp"

namespace tarmel::json {
namespace {

JsonValue kept(std::string_view text) {
  TextReader reader(text);
  JsonValue v;
  EXPECT_TRUE(reader.parse_value(v, ObjectOrder::Document)) << text;
  return v;
}

TEST(JsonValue, EqualityIsExact) {
  // Floats compare by their bits, so -0.0 and 0.0 differ as their texts do.
  EXPECT_FALSE(JsonValue(-0.0) == JsonValue(0.0));
  EXPECT_TRUE(JsonValue(-0.0) == JsonValue(-0.0));
  // Kinds count: the integer 1 is not the float 1.0, nor the string "1".
  EXPECT_FALSE(JsonValue(1u) == JsonValue(1.0));
  EXPECT_FALSE(JsonValue(1u) == JsonValue("1"));
  EXPECT_FALSE(JsonValue(-1) == JsonValue(18446744073709551615u));
}

TEST(JsonObject, SetInsertsInOrderAndReplacesAnExistingKey) {
  JsonObject o;
  o.set("b", JsonValue(1u));
  o.set("a", JsonValue(2u));
  o.set("b", JsonValue(3u));
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.members()[0].key, "a");
  EXPECT_EQ(o.find("b")->as_u64(), 3u);
  EXPECT_EQ(to_compact(JsonValue(o)), R"({"a":2,"b":3})");
  o["c"] = JsonValue(true);
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("a"));
  EXPECT_EQ(to_compact(JsonValue(o)), R"({"b":3,"c":true})");
}

// Kept content is an object of its own kind: document order, repeats kept, and no
// sorted lookups.
TEST(KeptObject, KeepsDocumentOrderAndRepeatsThroughCopies) {
  const JsonValue v = kept(R"({"b":1,"a":{"y":1,"x":2},"b":3})");
  ASSERT_TRUE(v.as_object().document_order());
  const JsonValue copy = v;
  EXPECT_TRUE(copy.as_object().document_order());
  EXPECT_TRUE(copy.as_object().members()[1].value.as_object().document_order());
  EXPECT_EQ(to_compact(copy), R"({"b":1,"a":{"y":1,"x":2},"b":3})");
  // Made into a plain value it is sorted, the last of equal keys kept.
  JsonValue plain = sorted_value(JsonValue(v));
  EXPECT_FALSE(plain.as_object().document_order());
  EXPECT_EQ(plain.find("b")->as_u64(), 3u);
  EXPECT_EQ(to_compact(plain), R"({"a":{"x":2,"y":1},"b":3})");
  // What a value parse gives is sorted.
  EXPECT_FALSE(parse(R"({"b":1,"a":2})")->as_object().document_order());
}

TEST(KeptObjectDeathTest, RefusesSortedLookups) {
  JsonValue v = kept(R"({"b":1,"a":2})");
  EXPECT_DEATH((void)v.find("a"), "find on an object kept in document order");
  EXPECT_DEATH((void)v.as_object().find("a"), "find on an object kept in document order");
  EXPECT_DEATH(v.as_object().set("c", JsonValue()), "set on an object kept in document order");
  EXPECT_DEATH((void)v.as_object()["a"], "operator\\[\\] on an object kept in document order");
  EXPECT_DEATH((void)v.as_object().erase("a"), "erase on an object kept in document order");
  std::vector<JsonMember> members;
  members.push_back(JsonMember{"z", JsonValue(1u)});
  members.push_back(JsonMember{"a", JsonValue(2u)});
  JsonObject built = JsonObject::in_document_order(std::move(members));
  EXPECT_DEATH((void)built.find("a"), "document order");
}

}  // namespace
}  // namespace tarmel::json

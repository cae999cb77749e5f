/*
 * Tests how enumerations, tagged unions and flattened records are read and written, comparing the
 * exact error text each reading path gives. The same input often goes through value_error,
 * text_error and kept_error so their differences show. Text errors add a line and column. An
 * over-long array from a value is "fewer elements in array". Kept content also takes {} as a unit
 * value. Written output is checked both in record key order from to_compact and in sorted order
 * after to_value.
 */
#include "json/record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record_test_records.hpp"

namespace tarmel::json {
namespace {

using namespace test_records;

TEST(Enumerations, NamesAndTheirErrors) {
  EXPECT_EQ(value_written<One<Engine>>(R"({"v":"bing"})"), R"({"v":"bing"})");
  // Names match case-sensitively; with three names the message lists them with "one of", while the
  // two-name Mode below uses "or".
  EXPECT_EQ(value_error<One<Engine>>(R"({"v":"Google"})"),
            "unknown variant `Google`, expected one of `google`, `bing`, `duck`");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":"back"})"), "unknown variant `back`, expected `background` or `foreground`");
  // Column 11 is the closing quote of "back", where reading of the string stopped.
  EXPECT_EQ(text_error<One<Mode>>(R"({"v":"back"})"),
            "unknown variant `back`, expected `background` or `foreground` at line 1 column 11");
  // A one-member object names the variant; its value must be null (or, in kept content, {}).
  EXPECT_EQ(value_written<One<Mode>>(R"({"v":{"foreground":null}})"), R"({"v":"foreground"})");
  // The same {} payload that fails from a value passes as kept content on the next line.
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":{"foreground":{}}})"), "invalid type: map, expected unit");
  EXPECT_EQ(kept_error<One<Mode>>(R"({"v":{"foreground":{}}})"), "ok");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":{"foreground":1}})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":{"fore":null}})"),
            "unknown variant `fore`, expected `background` or `foreground`");
  // The object form needs exactly one member; zero members and two members give the same message.
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":{}})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":{"a":null,"b":null}})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":1})"), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":null})"), "invalid type: null, expected string or map");
  EXPECT_EQ(enum_name(Engine::Duck), "duck");
  EXPECT_EQ(enum_from_name<Engine>("bing"), Engine::Bing);
  // enum_from_name is case-sensitive as well, so "Bing" gives no value.
  EXPECT_FALSE(enum_from_name<Engine>("Bing").has_value());
}

TEST(TaggedUnions, ObjectForm) {
  // Keys the variant lacks (params and x for status) are ignored rather than refused, and only the
  // tag is written back.
  EXPECT_EQ(value_written<Request>(R"({"type":"status","params":5,"x":[]})"), R"({"type":"status"})");
  // The tag may follow the payload. A four-element array fills Rect's keys in order, and they are
  // written back as doubles.
  EXPECT_EQ(value_written<Request>(R"({"params":[1,2,3,4],"type":"read"})"),
            R"({"type":"read","params":{"x":1.0,"y":2.0,"width":3.0,"height":4.0}})");
  // ListKind's params is defaulted, so leaving it out gives an Empty, written back as {}.
  EXPECT_EQ(value_written<Request>(R"({"type":"listTabs"})"), R"({"type":"listTabs","params":{}})");
  // sessionId is taken from the top level; the nested params object is ignored.
  EXPECT_EQ(value_written<Request>(R"({"type":"closeSession","sessionId":"s","params":{"sessionId":"t"}})"),
            R"({"type":"closeSession","sessionId":"s"})");
  EXPECT_EQ(value_error<Request>(R"({"type":"read"})"), "missing field `params`");
  EXPECT_EQ(value_error<Request>(R"({"type":"closeSession","params":{"sessionId":"t"}})"), "missing field `sessionId`");
  EXPECT_EQ(value_error<Request>(R"({"type":"Read"})"),
            "unknown variant `Read`, expected one of `status`, `read`, `closeSession`, `listTabs`");
  EXPECT_EQ(value_error<Request>(R"({"type":0})"), "invalid type: integer `0`, expected variant identifier");
  EXPECT_EQ(value_error<Request>(R"({"params":1})"), "missing field `type`");
  EXPECT_EQ(value_error<Request>("null"), "invalid type: null, expected internally tagged enum Request");
  // The tag is checked when met, before any member that comes after it...
  EXPECT_EQ(text_error<Request>(R"({"type":"nope","params":)"),
            "unknown variant `nope`, expected one of `status`, `read`, `closeSession`, `listTabs` at line 1 column 14");
  // ...and repeats of the tag or of a variant key are refused in text.
  EXPECT_EQ(text_error<Request>(R"({"type":"status","type":"status"})"), "duplicate field `type` at line 1 column 23");
  // A repeated tag is reported at its own key (column 23 above), but a repeated variant key is
  // reported at column 53, the object's closing brace.
  EXPECT_EQ(text_error<Request>(R"({"type":"read","params":[1,2,3,4],"params":[1,2,3,4]})"),
            "duplicate field `params` at line 1 column 53");
  // The payload is read by the rules of the path it came by: from a value a value's,
  // from text or kept content kept content's.
  EXPECT_EQ(value_error<Request>(R"({"type":"read","params":[1,2,3,4,5]})"),
            "invalid length 5, expected fewer elements in array");
  // The text path counts against Rect's four keys; column 36 is the object's closing brace.
  EXPECT_EQ(text_error<Request>(R"({"type":"read","params":[1,2,3,4,5]})"),
            "invalid length 5, expected 4 elements in sequence at line 1 column 36");
  // Kept content gives the text path's message, without a position.
  EXPECT_EQ(kept_error<Request>(R"({"type":"read","params":[1,2,3,4,5]})"),
            "invalid length 5, expected 4 elements in sequence");
  // The variant's own array form says "elements in sequence" on every path.
  EXPECT_EQ(value_error<Request>(R"(["read",[1,2,3,4],1])"), "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(value_written<Request>(R"({"type":"listTabs","params":{}})"), R"({"type":"listTabs","params":{}})");
}

TEST(TaggedUnions, ArrayForm) {
  // The array form ["tag", ...] is written back in object form.
  EXPECT_EQ(value_written<Request>(R"(["status"])"), R"({"type":"status"})");
  // status takes nothing after its tag, so even an empty object is one element too many.
  EXPECT_EQ(value_error<Request>(R"(["status",{}])"), "invalid length 1, expected 0 elements in sequence");
  EXPECT_EQ(value_error<Request>(R"(["read"])"), "invalid length 0, expected struct variant Request::Read with 1 element");
  EXPECT_EQ(value_error<Request>(R"(["read",[1,2,3,4],1])"), "invalid length 2, expected 1 element in sequence");
  // In array form the payload may also be an object; a Rect lacking y is refused.
  EXPECT_EQ(value_error<Request>(R"(["read",{"x":1},1])"), "missing field `y`");
  EXPECT_EQ(value_written<Request>(R"(["listTabs"])"), R"({"type":"listTabs","params":{}})");
  EXPECT_EQ(value_written<Request>(R"(["closeSession","s"])"), R"({"type":"closeSession","sessionId":"s"})");
  // An empty array has no tag, which is reported like the object form's missing tag.
  EXPECT_EQ(value_error<Request>("[]"), "missing field `type`");
  EXPECT_EQ(text_error<Request>(R"(["read"])"),
            "invalid length 0, expected struct variant Request::Read with 1 element at line 1 column 8");
}

// Damaged text, met at the top of a document, as a record, inside a skipped member,
// and inside kept content: every path refuses it with the same message, positioned
// where the damage is.

TEST(Enumerations, UnitValueOnEachPath) {
  const std::pair<std::string, std::string> value_cases[] = {
      {"null", "ok"},
      {"{}", "invalid type: map, expected unit"},
      {"{\"a\":1}", "invalid type: map, expected unit"},
      {"[]", "invalid type: sequence, expected unit"},
      {"0", "invalid type: integer `0`, expected unit"},
  };
  // Kept rules also take an empty object as a unit, but not one with members, even a member that
  // is null.
  const std::pair<std::string, std::string> kept_cases[] = {
      {"null", "ok"},
      {"{}", "ok"},
      {"{\"a\":1}", "invalid type: map, expected unit"},
      {"{\"a\":null}", "invalid type: map, expected unit"},
      {"[]", "invalid type: sequence, expected unit"},
      {"false", "invalid type: boolean `false`, expected unit"},
  };
  // Each unit is spliced in as the payload of "foreground".
  for (const auto& [unit, expected] : value_cases)
    EXPECT_EQ(value_error<One<Mode>>("{\"v\":{\"foreground\":" + unit + "}}"), expected) << unit;
  for (const auto& [unit, expected] : kept_cases)
    EXPECT_EQ(kept_error<One<Mode>>("{\"v\":{\"foreground\":" + unit + "}}"), expected) << unit;
}

TEST(TaggedUnions, Writing) {
  Request r{CloseKind{"s1"}};
  EXPECT_EQ(to_compact(r), R"({"type":"closeSession","sessionId":"s1"})");
  // to_compact writes the tag first and then the variant's keys, while to_value builds a plain
  // value whose keys come out sorted.
  EXPECT_EQ(to_compact(to_value(r)), R"({"sessionId":"s1","type":"closeSession"})");
  Request s{StatusKind{}};
  // to_pretty indents by two spaces and puts each member on its own line.
  EXPECT_EQ(to_pretty(s), "{\n  \"type\": \"status\"\n}");
}

TEST(Flattened, OwnKeysThenRequiredThenTheFlattenedKeysInKeyOrder) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"url":"u"})", "ok"},
      // Own keys first, whatever the flattened ones hold.
      {R"({"mode":1,"screens":-1,"url":"u"})", "invalid value: integer `-1`, expected u32"},
      // Then the required check, before any flattened key is looked at.
      {R"({"mode":1})", "missing field `url`"},
      // Then the flattened keys, in key order.
      {R"({"url":"u","mode":1,"key":2})", "invalid type: integer `2`, expected a string"},
      {R"({"url":"u","mode":null,"key":"k","other":[1]})", "ok"},
      // The flattened record's own name is no key of the object.
      {R"({"url":"u","window":5})", "ok"},
      {"[\"u\",1]", "invalid type: sequence, expected struct Opening"},
      {"null", "invalid type: null, expected struct Opening"},
  };
  // Only the value path is used here, so none of these errors carry a position.
  for (const auto& c : cases) EXPECT_EQ(value_error<Opening>(c.text), c.error) << c.text;
  // Duplicates among flattened keys are still caught in text; column 33 is the object's closing
  // brace.
  EXPECT_EQ(text_error<Opening>(R"({"url":"u","mode":"a","mode":"b"})"), "duplicate field `mode` at line 1 column 33");
}

TEST(Flattened, ReadAndWrittenInline) {
  // zzz matches no key and is ignored.
  auto r = from_value<Opening>(*parse(R"({"url":"u","key":"k","mode":"m","zzz":1})"));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->window.mode, "m");
  EXPECT_EQ(r->window.key, "k");
  // The flattened keys are written inline after url, in Window's key order.
  EXPECT_EQ(to_compact(*r), R"({"url":"u","mode":"m","key":"k"})");
  EXPECT_EQ(to_compact(to_value(*r)), R"({"key":"k","mode":"m","url":"u"})");
}

}  // namespace
}  // namespace tarmel::json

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

struct KindCase {
  std::string value;     // the JSON text of `v`
  std::string expected;  // the value written back, or the error without position
};

template <class T>
void check_kind(const std::vector<KindCase>& cases) {
  for (const auto& c : cases) {
    const std::string doc = "{\"v\":" + c.value + "}";
    const std::string got = value_written<One<T>>(doc);
    if (c.expected.rfind("invalid", 0) == 0) {
      EXPECT_EQ(got, c.expected) << c.value;
      // The direct reader gives the same message, positioned after the value.
      auto r = from_text<One<T>>(doc);
      ASSERT_FALSE(r.ok()) << c.value;
      EXPECT_EQ(r.error().message, c.expected) << c.value;
      EXPECT_TRUE(r.error().has_position);
    } else {
      EXPECT_EQ(got, "{\"v\":" + c.expected + "}") << c.value;
      EXPECT_EQ(text_error<One<T>>(doc), "ok") << c.value;
    }
  }
}

TEST(RecordKinds, IntegersAcceptOnlyIntegersInRange) {
  check_kind<std::uint32_t>({
      {"4294967295", "4294967295"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"2.0", "invalid type: floating point `2.0`, expected u32"},
      {"1e2", "invalid type: floating point `100.0`, expected u32"},
      {"\"5\"", "invalid type: string \"5\", expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"[1]", "invalid type: sequence, expected u32"},
      {"{}", "invalid type: map, expected u32"},
  });
  check_kind<std::int32_t>({
      {"-2147483648", "-2147483648"},
      {"2147483647", "2147483647"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"-0", "invalid type: floating point `-0.0`, expected i32"},
  });
  check_kind<std::uint64_t>({
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"-1", "invalid value: integer `-1`, expected u64"},
  });
  check_kind<std::int64_t>({
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
  });
}

TEST(RecordKinds, FloatsBoolsStringsListsObjects) {
  check_kind<double>({
      {"3", "3.0"},
      {"-0", "-0.0"},
      {"-7", "-7.0"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"1e16", "1e+16"},
      {"\"1\"", "invalid type: string \"1\", expected f64"},
  });
  check_kind<bool>({{"false", "false"}, {"0", "invalid type: integer `0`, expected a boolean"}});
  check_kind<std::string>({{"\"\\u00e9\"", "\"é\""}, {"null", "invalid type: null, expected a string"}});
  check_kind<std::vector<std::uint32_t>>({
      {"[1,2]", "[1,2]"},
      {"null", "invalid type: null, expected a sequence"},
      {"[1,-2]", "invalid value: integer `-2`, expected u32"},
  });
  check_kind<JsonObject>({{"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"}, {"null", "invalid type: null, expected a map"}});
  check_kind<JsonValue>({{"null", "null"}, {"{\"b\":[1.0],\"a\":2}", "{\"a\":2,\"b\":[1.0]}"}});
}

TEST(RecordKinds, FoundTextOfStringsEscapesLikeADebugQuote) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("a\"b\\c")", R"(string "a\"b\\c")"},
      {R"("\t\r\n\u0000\u0001\u007f")", R"(string "\t\r\n\0\u{1}\u{7f}")"},
      {"\"é\u0301 中 😀\"", "string \"é\\u{301} 中 😀\""},
      {R"("\u00a0\u200b\u2028\ue000\u0378 x")", R"(string "\u{a0}\u{200b}\u{2028}\u{e000}\u{378} x")"},
      {"\"it's\"", "string \"it's\""},
  };
  for (const auto& [value, found] : cases)
    EXPECT_EQ(value_error<One<std::uint32_t>>("{\"v\":" + value + "}"), "invalid type: " + found + ", expected u32");
}

TEST(RecordClasses, AbsentNullAndPresentKeys) {
  // Absent keys: required fails, optional unset, defaulted keeps its default.
  EXPECT_EQ(value_error<Classes>("{}"), "missing field `id`");
  EXPECT_EQ(value_error<Classes>(R"({"id":"a"})"), "missing field `extra`");
  // A required any-value key takes null as its value.
  EXPECT_EQ(value_written<Classes>(R"({"id":"a","extra":null})"),
            R"({"id":"a","tags":[],"note":null,"extra":null,"data":null,"level":7})");
  // Null: unset for optional keys, refused for defaulted and required ones.
  EXPECT_EQ(value_written<Classes>(R"({"id":"a","extra":1,"count":null,"note":null,"area":null,"data":null,"mode":null})"),
            R"({"id":"a","tags":[],"note":null,"extra":1,"data":null,"level":7})");
  EXPECT_EQ(value_error<Classes>(R"({"id":"a","extra":1,"tags":null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(value_error<Classes>(R"({"id":"a","extra":1,"level":null})"), "invalid type: null, expected u32");
  EXPECT_EQ(value_error<Classes>(R"({"id":"a","extra":1,"attrs":null})"), "invalid type: null, expected a map");
  EXPECT_EQ(value_error<Classes>(R"({"id":null,"extra":1})"), "invalid type: null, expected a string");
  // Present keys, and the writing rules: declared order, omit when false or empty.
  EXPECT_EQ(value_written<Classes>(
                R"({"mode":"foreground","level":2,"attrs":{"k":true},"data":{"z":1,"a":2},"extra":[],"area":[1,2,3,4],
                    "note":"n","flag":true,"tags":["t"],"count":3,"id":"a","unknown":{"deep":[1,{}]}})"),
            R"({"id":"a","count":3,"tags":["t"],"flag":true,"note":"n","area":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},)"
            R"("extra":[],"data":{"a":2,"z":1},"attrs":{"k":true},"level":2,"mode":"foreground"})");
  // A present optional any-value key that holds a value other than null is set.
  EXPECT_EQ(value_written<Classes>(R"({"id":"a","extra":1,"data":false})"),
            R"({"id":"a","tags":[],"note":null,"extra":1,"data":false,"level":7})");
}

TEST(RecordClasses, ValuePathMeetsKeysInByteOrder) {
  // Both bad: the value path reports `x` (first in key order), the text path `y` (first met).
  EXPECT_EQ(value_error<Rect>(R"({"y":"a","x":"b"})"), "invalid type: string \"b\", expected f64");
  EXPECT_EQ(text_error<Rect>(R"({"y":"a","x":"b"})"), "invalid type: string \"a\", expected f64 at line 1 column 8");
  EXPECT_EQ(kept_error<Rect>(R"({"y":"a","x":"b"})"), "invalid type: string \"a\", expected f64");
  // A bad value wins over a missing key.
  EXPECT_EQ(value_error<Rect>(R"({"y":null})"), "invalid type: null, expected f64");
  // An unknown key is skipped whatever it holds; an upper-case key is unknown.
  EXPECT_EQ(value_error<Rect>(R"({"X":1,"y":2,"width":3,"height":4})"), "missing field `x`");
  EXPECT_EQ(text_error<Rect>(R"({"q":[1,{"a":[]}],"x":1,"y":2,"width":3,"height":4})"), "ok");
  // ...but in text it must be well-formed.
  EXPECT_EQ(text_error<Rect>(R"({"q":[1,}],"x":1})"), "expected value at line 1 column 9");
}

TEST(RecordClasses, RepeatedKeysDependOnTheSource) {
  const std::string text = R"({"x":1,"x":2,"y":1,"width":1,"height":1})";
  EXPECT_EQ(value_written<Rect>(text), R"({"x":2.0,"y":1.0,"width":1.0,"height":1.0})");
  EXPECT_EQ(text_error<Rect>(text), "duplicate field `x` at line 1 column 10");
  EXPECT_EQ(text_error<Rect>(R"({"x":1,"x" :2})"), "duplicate field `x` at line 1 column 11");
  EXPECT_EQ(kept_error<Rect>(text), "duplicate field `x`");
  // Unknown keys may repeat anywhere.
  EXPECT_EQ(text_error<Rect>(R"({"q":1,"q":2,"x":1,"y":2,"width":3,"height":4})"), "ok");
}

TEST(RecordOptions, KeysInAnyCaseAndTheLastRepeatWins) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {R"({"deviceid":"a","USERS":["u"]})", R"({"deviceId":"a","users":["u"]})"},
      {R"({"DeviceID":"a","deviceId":"b"})", R"({"deviceId":"b","users":[]})"},
      {R"({"deviceId":"b","DEVICEID":"c","users":["x"],"Users":[]})", R"({"deviceId":"c","users":[]})"},
      {R"({"device_id":"a","usersx":[1]})", R"({"deviceId":"","users":[]})"},
  };
  for (const auto& c : cases) {
    auto r = from_text<Loose>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().display();
    EXPECT_EQ(to_compact(*r), c.written) << c.text;
  }
  // A value holds its members in byte order, so there "last" is the last in that order.
  EXPECT_EQ(value_written<Loose>(cases[0].text), cases[0].written);
  // Types still count.
  EXPECT_EQ(text_error<Loose>(R"({"DEVICEID":5})"), "invalid type: integer `5`, expected a string at line 1 column 13");
  // Without the options a record stays exact and strict.
  EXPECT_EQ(text_error<Rect>(R"({"X":1,"x":1,"y":1,"width":1,"height":1,"Height":2})"), "ok");
  EXPECT_EQ(text_error<Rect>(R"({"X":1,"y":1,"width":1,"height":1})"), "missing field `x` at line 1 column 34");
}

TEST(RecordArrayForm, ShortArraysFailAtTheFirstKeyThatMustBeThere) {
  // Bounds-like: all required.
  EXPECT_EQ(value_error<Rect>("[1,2,3]"), "invalid length 3, expected struct Rect with 4 elements");
  EXPECT_EQ(text_error<Rect>("[1,2,3]"), "invalid length 3, expected struct Rect with 4 elements at line 1 column 7");
  EXPECT_EQ(value_error<Rect>("[]"), "invalid length 0, expected struct Rect with 4 elements");
  EXPECT_EQ(value_written<Rect>("[1,2,3,4]"), R"({"x":1.0,"y":2.0,"width":3.0,"height":4.0})");
  // Protocol default: only optional keys marked may be left out; defaulted keys may.
  EXPECT_EQ(value_error<Tail>(R"(["a"])"), "invalid length 2, expected struct Tail with 4 elements");
  EXPECT_EQ(value_written<Tail>(R"(["a",null,"c"])"), R"({"a":"a","c":"c","d":""})");
  // Read-model default: optional keys may be left out unless marked.
  EXPECT_EQ(value_error<LooseTail>(R"(["a"])"), "invalid length 2, expected struct LooseTail with 5 elements");
  EXPECT_EQ(value_error<LooseTail>(R"(["a","b","c"])"), "invalid length 4, expected struct LooseTail with 5 elements");
  EXPECT_EQ(value_written<LooseTail>(R"(["a","b","c",[1],2])"), R"({"a":"a","b":"b","c":"c","d":[1],"e":2})");
  // Null where the object form takes it.
  EXPECT_EQ(value_error<Rect>("[1,null,3,4]"), "invalid type: null, expected f64");
  // A record of one key says "element".
  EXPECT_EQ(value_error<One<bool>>("[]"), "invalid length 0, expected struct One with 1 element");
  // A record with no keys takes any object and the empty array.
  EXPECT_EQ(value_written<Empty>(R"({"a":1})"), "{}");
  EXPECT_EQ(value_written<Empty>("[]"), "{}");
}

TEST(RecordArrayForm, OverlongArraysDependOnTheSource) {
  EXPECT_EQ(value_error<Rect>("[1,2,3,4,5]"), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(text_error<Rect>("[1,2,3,4,5]"), "trailing characters at line 1 column 10");
  EXPECT_EQ(text_error<Rect>("[1,2,3,4,]"), "trailing comma at line 1 column 10");
  EXPECT_EQ(kept_error<Rect>("[1,2,3,4,5,6]"), "invalid length 6, expected 4 elements in sequence");
  EXPECT_EQ(kept_error<One<bool>>("[true,1]"), "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(value_error<Empty>("[1]"), "invalid length 1, expected fewer elements in array");
  // An element that fails is reported before the length.
  EXPECT_EQ(value_error<Rect>(R"(["a",2,3,4,5])"), "invalid type: string \"a\", expected f64");
}

TEST(RecordNesting, NestedErrorsPassOnUnchanged) {
  EXPECT_EQ(value_error<Holder>(R"({"name":"n","rect":{"x":1}})"), "missing field `y`");
  EXPECT_EQ(value_error<Holder>(R"({"name":"n","rect":[1,2,3,4],"more":[[1,2,3,4],{"x":"?"}]})"),
            "invalid type: string \"?\", expected f64");
  EXPECT_EQ(value_error<Holder>(R"({"name":"n","rect":5})"), "invalid type: integer `5`, expected struct Rect");
  EXPECT_EQ(value_error<Holder>(R"({"name":"n","rect":null})"), "invalid type: null, expected struct Rect");
  // In text, an error of a nested record is positioned where that record ends.
  EXPECT_EQ(text_error<Holder>("{\"name\":\"n\",\n \"rect\":{\"x\":1} }"), "missing field `y` at line 2 column 15");
  EXPECT_EQ(text_error<Holder>(R"({"name":"n","rect":[1,2]})"),
            "invalid length 2, expected struct Rect with 4 elements at line 1 column 24");
  // A compound value of the wrong kind is named before its bracket is read.
  EXPECT_EQ(text_error<Holder>(R"({"name":{"a":1}})"), "invalid type: map, expected a string at line 1 column 8");
  EXPECT_EQ(text_error<Holder>(R"({"name":"n"})"), "missing field `rect` at line 1 column 12");
  EXPECT_EQ(text_error<Holder>(" 5 "), "invalid type: integer `5`, expected struct Holder at line 1 column 2");
}

TEST(RecordWriting, CompactPrettyAndValue) {
  Holder h;
  h.name = "n";
  h.rect = {1, 2.5, 1e16, -0.0};
  EXPECT_EQ(to_compact(h), R"({"name":"n","rect":{"x":1.0,"y":2.5,"width":1e+16,"height":-0.0},"more":[]})");
  EXPECT_EQ(to_pretty(h),
            "{\n  \"name\": \"n\",\n  \"rect\": {\n    \"x\": 1.0,\n    \"y\": 2.5,\n    \"width\": 1e+16,\n"
            "    \"height\": -0.0\n  },\n  \"more\": []\n}");
  // As a value its keys are sorted.
  EXPECT_EQ(to_compact(to_value(h)), R"({"more":[],"name":"n","rect":{"height":-0.0,"width":1e+16,"x":1.0,"y":2.5}})");
  Classes c;
  EXPECT_EQ(to_compact(c), R"({"id":"","tags":[],"note":null,"extra":null,"data":null,"level":7})");
  EXPECT_EQ(to_compact(to_value(c)), R"({"data":null,"extra":null,"id":"","level":7,"note":null,"tags":[]})");
}

}  // namespace
}  // namespace tarmel::json

#include "json/record.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarmel::json::test_records {

// One key of one kind, to check the kinds one by one.
template <class T>
struct One {
  T v{};
};
template <class T>
constexpr auto json_description(tag<One<T>>) {
  return record<One<T>>("One", key("v", &One<T>::v));
}

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
constexpr auto json_description(tag<Rect>) {
  return record<Rect>("Rect", key("x", &Rect::x), key("y", &Rect::y), key("width", &Rect::width),
                      key("height", &Rect::height));
}

enum class Mode { Background, Foreground };
constexpr auto json_description(tag<Mode>) { return enumeration<Mode>("Mode", "background", "foreground"); }
enum class Engine { Google, Bing, Duck };
constexpr auto json_description(tag<Engine>) { return enumeration<Engine>("Engine", "google", "bing", "duck"); }

// The reading classes and writing rules side by side.
struct Classes {
  std::string id;
  std::optional<std::uint32_t> count;
  std::vector<std::string> tags;
  bool flag = false;
  std::optional<std::string> note;
  std::optional<Rect> area;
  JsonValue extra;
  std::optional<JsonValue> data;
  JsonObject attrs;
  std::uint32_t level = 7;
  std::optional<Mode> mode;
};
constexpr auto json_description(tag<Classes>) {
  using C = Classes;
  return record<C>("Classes", key("id", &C::id), key("count", &C::count), key("tags", &C::tags, defaulted),
                   key("flag", &C::flag, defaulted | omit_when_false), key("note", &C::note, null_when_unset),
                   key("area", &C::area), key("extra", &C::extra), key("data", &C::data, null_when_unset),
                   key("attrs", &C::attrs, defaulted | omit_when_empty), key("level", &C::level, defaulted),
                   key("mode", &C::mode));
}

// Array-form leave-out rules: the protocol default and the read-model default.
struct Tail {
  std::string a;
  std::optional<std::string> b;
  std::optional<std::string> c;
  std::string d;
};
constexpr auto json_description(tag<Tail>) {
  return record<Tail>("Tail", key("a", &Tail::a), key("b", &Tail::b, may_be_left_out), key("c", &Tail::c),
                      key("d", &Tail::d, defaulted));
}
struct LooseTail {
  std::string a;
  std::optional<std::string> b;
  std::optional<std::string> c;
  std::vector<std::uint32_t> d;
  std::uint32_t e = 0;
};
constexpr auto json_description(tag<LooseTail>) {
  using L = LooseTail;
  return record<L>("LooseTail", optionals_may_be_left_out, key("a", &L::a), key("b", &L::b),
                   key("c", &L::c, not_left_out), key("d", &L::d, defaulted), key("e", &L::e));
}

struct Holder {
  std::string name;
  Rect rect;
  std::vector<Rect> more;
};
constexpr auto json_description(tag<Holder>) {
  return record<Holder>("Holder", key("name", &Holder::name), key("rect", &Holder::rect),
                        key("more", &Holder::more, defaulted));
}

struct Empty {};
constexpr auto json_description(tag<Empty>) { return record<Empty>("Empty"); }

// A union held in a std::variant, tagged by "type".
struct StatusKind {};
struct ReadKind {
  Rect params;
};
struct CloseKind {
  std::string sessionId;
};
struct ListKind {
  Empty params;
};
struct Request {
  std::variant<StatusKind, ReadKind, CloseKind, ListKind> kind;
};
constexpr auto json_description(tag<Request>) {
  return variant_union<Request>("Request", "type", &Request::kind, variant<StatusKind>("status", "Status"),
                                variant<ReadKind>("read", "Read", key("params", &ReadKind::params)),
                                variant<CloseKind>("closeSession", "CloseSession",
                                                   key("sessionId", &CloseKind::sessionId)),
                                variant<ListKind>("listTabs", "ListTabs", key("params", &ListKind::params, defaulted)));
}

// Keys matched without regard to ASCII case, the last of repeated keys kept.
struct Loose {
  std::string deviceId;
  std::vector<std::string> users;
};
constexpr auto json_description(tag<Loose>) {
  return record<Loose>("Loose", keys_any_case | last_duplicate_wins, key("deviceId", &Loose::deviceId, defaulted),
                       key("users", &Loose::users, defaulted));
}

// A record whose options stand among its own keys (flattened).
struct Window {
  std::optional<std::string> mode;
  std::optional<std::string> key;
};
constexpr auto json_description(tag<Window>) {
  return record<Window>("Window", key("mode", &Window::mode), key("key", &Window::key));
}
struct Opening {
  std::string url;
  std::optional<std::uint32_t> screens;
  Window window;
};
constexpr auto json_description(tag<Opening>) {
  using O = Opening;
  return record<O>("Opening", key("url", &O::url), key("screens", &O::screens), key("window", &O::window, flattened));
}

}  // namespace tarmel::json::test_records

namespace tarmel::json {
namespace {

using namespace test_records;

template <class T>
std::string text_error(std::string_view text) {
  auto r = from_text<T>(text);
  return r.ok() ? "ok" : r.error().display();
}
template <class T>
std::string value_error(std::string_view text) {
  auto v = parse(text);
  if (!v) return "parse: " + v.error().display();
  auto r = from_value<T>(std::move(*v));
  return r.ok() ? "ok" : r.error().display();
}
template <class T>
std::string kept_error(std::string_view text) {
  TextReader reader(text);
  JsonValue v;
  if (!reader.parse_value(v, ObjectOrder::Document)) return "parse: " + reader.error().display();
  auto r = from_kept<T>(std::move(v));
  return r.ok() ? "ok" : r.error().display();
}
template <class T>
std::string value_written(std::string_view text) {
  auto v = parse(text);
  if (!v) return "parse: " + v.error().display();
  auto r = from_value<T>(std::move(*v));
  return r.ok() ? to_compact(*r) : r.error().display();
}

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

TEST(Enumerations, NamesAndTheirErrors) {
  EXPECT_EQ(value_written<One<Engine>>(R"({"v":"bing"})"), R"({"v":"bing"})");
  EXPECT_EQ(value_error<One<Engine>>(R"({"v":"Google"})"),
            "unknown variant `Google`, expected one of `google`, `bing`, `duck`");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":"back"})"), "unknown variant `back`, expected `background` or `foreground`");
  EXPECT_EQ(text_error<One<Mode>>(R"({"v":"back"})"),
            "unknown variant `back`, expected `background` or `foreground` at line 1 column 11");
  // A one-member object names the variant; its value must be null (or, in kept content, {}).
  EXPECT_EQ(value_written<One<Mode>>(R"({"v":{"foreground":null}})"), R"({"v":"foreground"})");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":{"foreground":{}}})"), "invalid type: map, expected unit");
  EXPECT_EQ(kept_error<One<Mode>>(R"({"v":{"foreground":{}}})"), "ok");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":{"foreground":1}})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":{"fore":null}})"),
            "unknown variant `fore`, expected `background` or `foreground`");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":{}})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":{"a":null,"b":null}})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":1})"), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(value_error<One<Mode>>(R"({"v":null})"), "invalid type: null, expected string or map");
  EXPECT_EQ(enum_name(Engine::Duck), "duck");
  EXPECT_EQ(enum_from_name<Engine>("bing"), Engine::Bing);
  EXPECT_FALSE(enum_from_name<Engine>("Bing").has_value());
}

TEST(TaggedUnions, ObjectForm) {
  EXPECT_EQ(value_written<Request>(R"({"type":"status","params":5,"x":[]})"), R"({"type":"status"})");
  EXPECT_EQ(value_written<Request>(R"({"params":[1,2,3,4],"type":"read"})"),
            R"({"type":"read","params":{"x":1.0,"y":2.0,"width":3.0,"height":4.0}})");
  EXPECT_EQ(value_written<Request>(R"({"type":"listTabs"})"), R"({"type":"listTabs","params":{}})");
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
  EXPECT_EQ(text_error<Request>(R"({"type":"read","params":[1,2,3,4],"params":[1,2,3,4]})"),
            "duplicate field `params` at line 1 column 53");
  // The payload is read by the rules of the path it came by: from a value a value's,
  // from text or kept content kept content's.
  EXPECT_EQ(value_error<Request>(R"({"type":"read","params":[1,2,3,4,5]})"),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(text_error<Request>(R"({"type":"read","params":[1,2,3,4,5]})"),
            "invalid length 5, expected 4 elements in sequence at line 1 column 36");
  EXPECT_EQ(kept_error<Request>(R"({"type":"read","params":[1,2,3,4,5]})"),
            "invalid length 5, expected 4 elements in sequence");
  // The variant's own array form says "elements in sequence" on every path.
  EXPECT_EQ(value_error<Request>(R"(["read",[1,2,3,4],1])"), "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(value_written<Request>(R"({"type":"listTabs","params":{}})"), R"({"type":"listTabs","params":{}})");
}

TEST(TaggedUnions, ArrayForm) {
  EXPECT_EQ(value_written<Request>(R"(["status"])"), R"({"type":"status"})");
  EXPECT_EQ(value_error<Request>(R"(["status",{}])"), "invalid length 1, expected 0 elements in sequence");
  EXPECT_EQ(value_error<Request>(R"(["read"])"), "invalid length 0, expected struct variant Request::Read with 1 element");
  EXPECT_EQ(value_error<Request>(R"(["read",[1,2,3,4],1])"), "invalid length 2, expected 1 element in sequence");
  EXPECT_EQ(value_error<Request>(R"(["read",{"x":1},1])"), "missing field `y`");
  EXPECT_EQ(value_written<Request>(R"(["listTabs"])"), R"({"type":"listTabs","params":{}})");
  EXPECT_EQ(value_written<Request>(R"(["closeSession","s"])"), R"({"type":"closeSession","sessionId":"s"})");
  EXPECT_EQ(value_error<Request>("[]"), "missing field `type`");
  EXPECT_EQ(text_error<Request>(R"(["read"])"),
            "invalid length 0, expected struct variant Request::Read with 1 element at line 1 column 8");
}

// Damaged text, met at the top of a document, as a record, inside a skipped member,
// and inside kept content: every path refuses it with the same message, positioned
// where the damage is.
struct Damage {
  std::string text;
  std::string message;
  std::size_t column;  // when the text starts the document
};

struct TextPath {
  const char* name;
  std::string before;  // what stands before the damaged text (one line)
  std::string (*read)(std::string_view);
};

std::string parse_error(std::string_view text) {
  auto r = parse(text);
  return r.ok() ? "ok" : r.error().display();
}
std::string kept_parse_error(std::string_view text) {
  TextReader reader(text);
  JsonValue v;
  if (!reader.parse_value(v, ObjectOrder::Document) || !reader.finish()) return reader.error().display();
  return "ok";
}

const TextPath kTextPaths[] = {
    {"value", "", &parse_error},
    {"kept content", "", &kept_parse_error},
    {"value, in a member", "{\"a\":[1,{\"b\":", &parse_error},
    {"record", "", &text_error<Rect>},
    {"skipped member", "{\"x\":1,\"z\":", &text_error<Rect>},
    {"skipped nested member", "{\"z\":[{},{\"q\":", &text_error<Rect>},
    {"list of records", "{\"name\":\"n\",\"more\":[", &text_error<Holder>},
    {"kept member of a union", "{\"type\":\"status\",\"z\":", &text_error<Request>},
    {"union payload", "{\"type\":\"read\",\"params\":", &text_error<Request>},
    {"union array", "[\"read\",", &text_error<Request>},
};

TEST(DamagedText, FailsAlikeOnEveryPath) {
  const Damage damage[] = {
      // A NUL byte right after an opening bracket or a comma is neither a closing
      // bracket nor the end of the text.
      {std::string("[\0", 2), "expected value", 2},
      {std::string("[1,\0", 4), "expected value", 4},
      {std::string("{\0", 2), "key must be a string", 2},
      {std::string("{\"a\":1,\0", 8), "key must be a string", 8},
      {std::string("[1,2,\0]", 7), "expected value", 6},
      // A bad hex digit fails where it stands.
      {R"("\u12G4")", "invalid escape", 6},
      {R"("\u1,ae")", "invalid escape", 5},
      // Surrogate escapes and numbers get the same checks skipped as read.
      {R"("\ud800")", "unexpected end of hex escape", 8},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape", 13},
      {R"("\udc00")", "lone leading surrogate in hex escape", 7},
      {R"(["\ud83d"])", "unexpected end of hex escape", 9},
      {"1e400", "number out of range", 5},
  };
  for (const auto& d : damage) {
    for (const auto& path : kTextPaths) {
      const std::string text = path.before + d.text;
      EXPECT_EQ(path.read(text), d.message + " at line 1 column " + std::to_string(path.before.size() + d.column))
          << path.name << ": " << text;
    }
  }
  // A whole record with a damaged member after its keys.
  EXPECT_EQ(text_error<Rect>(R"({"x":1,"y":2,"width":3,"height":4,"z":"\ud800"})"),
            "unexpected end of hex escape at line 1 column 46");
  EXPECT_EQ(text_error<Rect>(R"({"x":1,"y":2,"width":3,"height":4,"z":1e400})"),
            "number out of range at line 1 column 43");
}

// The bytes of one string (between its quotes), and what every way of meeting a
// string makes of them: its decoded bytes, or an error and the column at which it is
// noticed when the quoted string starts the text.
struct StringBytes {
  std::string body;
  std::string decoded;  // when it reads
  std::string message;  // else the error
  std::size_t column = 0;
};

StringBytes ok(std::string body, std::string decoded) { return {std::move(body), std::move(decoded), "", 0}; }
StringBytes bad(std::string body, std::string message, std::size_t column) {
  return {std::move(body), "", std::move(message), column};
}

std::string readable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// One way a string is met: the text around it, and what reading that text gives:
// the string's bytes as read (or "ok" where the path keeps nothing of it), or the
// error's display text.
struct StringPath {
  const char* name;
  std::string before, after;
  std::string (*read)(std::string_view text);
};

std::string value_string(std::string_view text) {
  auto r = parse(text);
  return r ? std::string(r->as_string()) : r.error().display();
}
std::string value_key(std::string_view text) {
  auto r = parse(text);
  return r ? r->as_object().members()[0].key.str() : r.error().display();
}
std::string kept_string(std::string_view text) {
  TextReader reader(text);
  JsonValue v;
  if (!reader.parse_value(v, ObjectOrder::Document) || !reader.finish()) return reader.error().display();
  return std::string(v.as_array()[0].as_string());
}
std::string kept_key(std::string_view text) {
  TextReader reader(text);
  JsonValue v;
  if (!reader.parse_value(v, ObjectOrder::Document) || !reader.finish()) return reader.error().display();
  return v.as_object().members()[0].key.str();
}
std::string record_string(std::string_view text) {
  auto r = from_text<One<std::string>>(text);
  return r ? r->v : r.error().display();
}
std::string record_string_from_value(std::string_view text) {
  auto v = parse(text);
  if (!v) return v.error().display();
  auto r = from_value<One<std::string>>(std::move(*v));
  return r ? r->v : r.error().display();
}
std::string record_string_from_kept(std::string_view text) {
  TextReader reader(text);
  JsonValue v;
  if (!reader.parse_value(v, ObjectOrder::Document) || !reader.finish()) return reader.error().display();
  auto r = from_kept<One<std::string>>(std::move(v));
  return r ? r->v : r.error().display();
}
std::string union_member_string(std::string_view text) {
  auto r = from_text<Request>(text);
  return r ? std::get<CloseKind>(r->kind).sessionId : r.error().display();
}

const StringPath kStringPaths[] = {
    {"value", "", "", &value_string},
    {"value key", "{", ":1}", &value_key},
    {"kept content", "[", "]", &kept_string},
    {"kept key", "{", ":1}", &kept_key},
    {"record string", "{\"v\":", "}", &record_string},
    {"record string from a value", "{\"v\":", "}", &record_string_from_value},
    {"record string from kept content", "{\"v\":", "}", &record_string_from_kept},
    {"union member", "{\"type\":\"closeSession\",\"sessionId\":", "}", &union_member_string},
    // Where nothing is kept, a string that reads leaves the record to read.
    {"record key (unknown)", "{", ":1,\"v\":\"ok\"}", &record_string},
    {"skipped member", "{\"z\":", ",\"v\":\"ok\"}", &record_string},
    {"skipped nested key", "{\"z\":[{", ":[]}],\"v\":\"ok\"}", &record_string},
    {"skipped union member", "{\"type\":\"closeSession\",\"z\":", ",\"sessionId\":\"ok\"}", &union_member_string},
};

TEST(StringBytes, EveryPathReadsTheSameBytes) {
  const StringBytes cases[] = {
      // Escapes: each letter, upper- and lower-case hex, the highest surrogate pair.
      ok(R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"),
      ok(R"(\u00e9\u00E9\u00c9)", "\xc3\xa9\xc3\xa9\xc3\x89"),
      ok(R"(\uD83D\uDE00\ud83d\ude00)", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"),
      ok(R"(\udbff\udfff)", "\xf4\x8f\xbf\xbf"),
      ok(R"(\uDBFF\uDFFF)", "\xf4\x8f\xbf\xbf"),
      ok(R"(\ud800\udc00)", "\xf0\x90\x80\x80"),
      ok(R"(\u0000\u001F\u007f)", std::string("\0\x1f\x7f", 3)),
      ok(R"(\uFFFF\uE000\uD7FF)", "\xef\xbf\xbf\xee\x80\x80\xed\x9f\xbf"),
      // Raw UTF-8 at the edges of each length, and U+10FFFF.
      ok("\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"),
      ok("\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"),
      ok("\xed\x9f\xbf\xee\x80\x80 \x7f", "\xed\x9f\xbf\xee\x80\x80 \x7f"),
      // Escape letters that JSON does not have.
      bad(R"(\a)", "invalid escape", 3),
      bad(R"(\v)", "invalid escape", 3),
      bad(R"(\')", "invalid escape", 3),
      bad(R"(\0)", "invalid escape", 3),
      bad(R"(\U00e9)", "invalid escape", 3),
      bad(R"(\x41)", "invalid escape", 3),
      bad(R"(\u00g9)", "invalid escape", 6),
      // Lone surrogate escapes.
      bad(R"(\ud800)", "unexpected end of hex escape", 8),
      bad(R"(\udbff\n)", "unexpected end of hex escape", 9),
      bad(R"(\udc00)", "lone leading surrogate in hex escape", 7),
      bad(R"(\ud800\ud800)", "lone leading surrogate in hex escape", 13),
      // Overlong forms, beyond U+10FFFF, encoded surrogates, broken sequences: noticed
      // at the closing quote.
      bad("\xc0\x80", "invalid unicode code point", 4),
      bad("\xc1\xbf", "invalid unicode code point", 4),
      bad("\xe0\x80\x80", "invalid unicode code point", 5),
      bad("\xe0\x9f\xbf", "invalid unicode code point", 5),
      bad("\xf0\x80\x80\x80", "invalid unicode code point", 6),
      bad("\xf0\x8f\xbf\xbf", "invalid unicode code point", 6),
      bad("\xf4\x90\x80\x80", "invalid unicode code point", 6),
      bad("\xf5\x80\x80\x80", "invalid unicode code point", 6),
      bad("\xff", "invalid unicode code point", 3),
      bad("\xed\xa0\x80", "invalid unicode code point", 5),
      bad("\xed\xbf\xbf", "invalid unicode code point", 5),
      bad("\x80", "invalid unicode code point", 3),
      bad("a\xe4\xb8", "invalid unicode code point", 5),
      bad("\xe4\xb8\x41", "invalid unicode code point", 5),
      bad("\x01", "control character (\\u0000-\\u001F) found while parsing a string", 2),
  };
  for (const auto& c : cases) {
    const std::string quoted = "\"" + c.body + "\"";
    for (const auto& path : kStringPaths) {
      const std::string text = path.before + quoted + path.after;
      const bool keeps = path.after.find("\"ok\"") == std::string::npos;
      std::string expected;
      if (!c.message.empty())
        expected = c.message + " at line 1 column " + std::to_string(path.before.size() + c.column);
      else
        expected = keeps ? c.decoded : "ok";
      EXPECT_EQ(readable(path.read(text)), readable(expected)) << path.name << ": " << readable(text);
    }
    // What reads writes back to text that reads the same bytes.
    if (c.message.empty()) {
      std::string out;
      write_string(out, c.decoded);
      EXPECT_EQ(readable(value_string(out)), readable(c.decoded)) << readable(out);
    }
  }
}

// A unit variant's one-member object form: its value must be null; kept content of a
// local request also takes {} (and only the empty object).
TEST(Enumerations, UnitValueOnEachPath) {
  const std::pair<std::string, std::string> value_cases[] = {
      {"null", "ok"},
      {"{}", "invalid type: map, expected unit"},
      {"{\"a\":1}", "invalid type: map, expected unit"},
      {"[]", "invalid type: sequence, expected unit"},
      {"0", "invalid type: integer `0`, expected unit"},
  };
  const std::pair<std::string, std::string> kept_cases[] = {
      {"null", "ok"},
      {"{}", "ok"},
      {"{\"a\":1}", "invalid type: map, expected unit"},
      {"{\"a\":null}", "invalid type: map, expected unit"},
      {"[]", "invalid type: sequence, expected unit"},
      {"false", "invalid type: boolean `false`, expected unit"},
  };
  for (const auto& [unit, expected] : value_cases)
    EXPECT_EQ(value_error<One<Mode>>("{\"v\":{\"foreground\":" + unit + "}}"), expected) << unit;
  for (const auto& [unit, expected] : kept_cases)
    EXPECT_EQ(kept_error<One<Mode>>("{\"v\":{\"foreground\":" + unit + "}}"), expected) << unit;
}

TEST(TaggedUnions, Writing) {
  Request r{CloseKind{"s1"}};
  EXPECT_EQ(to_compact(r), R"({"type":"closeSession","sessionId":"s1"})");
  EXPECT_EQ(to_compact(to_value(r)), R"({"sessionId":"s1","type":"closeSession"})");
  Request s{StatusKind{}};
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
  for (const auto& c : cases) EXPECT_EQ(value_error<Opening>(c.text), c.error) << c.text;
  EXPECT_EQ(text_error<Opening>(R"({"url":"u","mode":"a","mode":"b"})"), "duplicate field `mode` at line 1 column 33");
}

TEST(Flattened, ReadAndWrittenInline) {
  auto r = from_value<Opening>(*parse(R"({"url":"u","key":"k","mode":"m","zzz":1})"));
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(r->window.mode, "m");
  EXPECT_EQ(r->window.key, "k");
  EXPECT_EQ(to_compact(*r), R"({"url":"u","mode":"m","key":"k"})");
  EXPECT_EQ(to_compact(to_value(*r)), R"({"key":"k","mode":"m","url":"u"})");
}

}  // namespace
}  // namespace tarmel::json

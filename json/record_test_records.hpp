/*
 * Declares small records, enumerations and one tagged union through their json_description
 * functions, each shaped to show one behaviour of the record engine, plus four helpers that read
 * text by one path and turn the outcome into a string for comparison. text_error reads the text
 * directly. value_error parses to a JsonValue and reads that. kept_error parses with objects in
 * document order and reads the result as kept content. value_written reads from a value and writes
 * the record back compactly. Each helper gives "ok" or the error's display text, with "parse: " in
 * front when the text itself fails to parse.
 */
#pragma once

// Records and read helpers shared by the record engine's tests.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/reader.hpp"
#include "json/record.hpp"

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
  // Starting at 7 rather than 0 lets a test tell a defaulted read of level apart from a
  // zero-filled one.
  std::uint32_t level = 7;
  std::optional<Mode> mode;
};
constexpr auto json_description(tag<Classes>) {
  using C = Classes;
  // Options combine with |: flag is defaulted and also omitted when false, attrs is defaulted and
  // omitted when empty, while note and data are written as null when unset.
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
  // b carries may_be_left_out, c is just as optional but carries no mark, and d is defaulted:
  // three different ways a key can end an array-form record.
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
  // optionals_may_be_left_out sets the rule for the whole record, and not_left_out exempts c from
  // it.
  return record<L>("LooseTail", optionals_may_be_left_out, key("a", &L::a), key("b", &L::b),
                   key("c", &L::c, not_left_out), key("d", &L::d, defaulted), key("e", &L::e));
}

struct Holder {
  std::string name;
  Rect rect;
  std::vector<Rect> more;
};
constexpr auto json_description(tag<Holder>) {
  // rect nests a record by value and more holds a vector of them; only more is defaulted.
  return record<Holder>("Holder", key("name", &Holder::name), key("rect", &Holder::rect),
                        key("more", &Holder::more, defaulted));
}

struct Empty {};
// A record with no keys; ListKind's params uses it, and the tests see it written as {}.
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
  // Each variant gives the tag string that appears in "type", then a name used in error text (as
  // in Request::Read), then its keys; StatusKind has no keys.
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
  // Because window is flattened, its mode and key members are read from and written into Opening's
  // own object, and "window" itself is not a key.
  return record<O>("Opening", key("url", &O::url), key("screens", &O::screens), key("window", &O::window, flattened));
}


// The error of a reading, or "ok".

template <class T>
std::string text_error(std::string_view text) {
  // from_text reads straight from the text, so its errors carry a line and column.
  auto r = from_text<T>(text);
  return r.ok() ? "ok" : r.error().display();
}
template <class T>
std::string value_error(std::string_view text) {
  auto v = parse(text);
  // The "parse: " prefix keeps a parse failure from being mistaken for a record error.
  if (!v) return "parse: " + v.error().display();
  auto r = from_value<T>(std::move(*v));
  return r.ok() ? "ok" : r.error().display();
}
template <class T>
std::string kept_error(std::string_view text) {
  TextReader reader(text);
  JsonValue v;
  // Parsing with ObjectOrder::Document keeps document order and repeated keys, which is the form
  // from_kept expects.
  if (!reader.parse_value(v, ObjectOrder::Document)) return "parse: " + reader.error().display();
  auto r = from_kept<T>(std::move(v));
  return r.ok() ? "ok" : r.error().display();
}
template <class T>
std::string value_written(std::string_view text) {
  auto v = parse(text);
  if (!v) return "parse: " + v.error().display();
  auto r = from_value<T>(std::move(*v));
  // Writing the record back shows what was kept, defaulted or dropped during the read.
  return r.ok() ? to_compact(*r) : r.error().display();
}

}  // namespace tarmel::json::test_records

#include "json/record.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record_test_records.hpp"

namespace tarmel::json {
namespace {

using namespace test_records;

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

}  // namespace
}  // namespace tarmel::json

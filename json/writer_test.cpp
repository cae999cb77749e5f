#include "json/writer.hpp"
#include "testing/read_model_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "json/reader.hpp"

namespace tarmel::json {
namespace {

TEST(FloatWriter, ShortestDigitsWithTheExponentRules) {
  const std::pair<double, const char*> cases[] = {
      {12.0, "12.0"},
      {0.5, "0.5"},
      {12.25, "12.25"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      // Exponent 15 on the general path (too large or too long for the short one).
      {9.5e15, "9500000000000000.0"},
      {1234567890123456.8, "1234567890123456.8"},
      {-9999999999999998.0, "-9999999999999998.0"},
      {1.2345e-5, "0.000012345"},
      {1.2345e-6, "1.2345e-6"},
      {12345678901234567890.0, "1.2345678901234567e+19"},
      {1.5e-7, "1.5e-7"},
      {2.5e20, "2.5e+20"},
      {123456789.125, "123456789.125"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-3.0, "-3.0"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(format_f64(v), text) << v;
}

TEST(FloatWriter, EveryFiniteDoubleReadsBackBitExact) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 100000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = format_f64(d);
    auto r = parse(text);
    ASSERT_TRUE(r.ok()) << text;
    ASSERT_EQ(r->kind(), JsonValue::Kind::F64) << text;
    double back = r->as_f64();
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
  }
}

TEST(StringWriter, EscapesOnlyWhatMustBeEscaped) {
  std::string s;
  write_string(s, "q\" b\\ \b\t\n\f\r \x01\x1f\x7f / é 中");
  EXPECT_EQ(s, "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f\x7f / é 中\"");
  s.clear();
  write_string(s, std::string("\0", 1));
  EXPECT_EQ(s, "\"\\u0000\"");
  // Keys are strings like any other.
  JsonObject o;
  o.set("a\"b\\c", JsonValue(1u));
  o.set("\n", JsonValue(2u));
  EXPECT_EQ(to_compact(JsonValue(o)), R"({"\n":2,"a\"b\\c":1})");
  EXPECT_EQ(to_pretty(JsonValue(o)), "{\n  \"\\n\": 2,\n  \"a\\\"b\\\\c\": 1\n}");
  // Long runs take the word-at-a-time path.
  std::string long_text(100, 'a');
  long_text[77] = '"';
  s.clear();
  write_string(s, long_text);
  EXPECT_EQ(s, "\"" + std::string(77, 'a') + "\\\"" + std::string(22, 'a') + "\"");
}

// The reference forms, one byte at a time (the read-model tests' canonical writer).
std::string escaped_slowly(std::string_view text) {
  std::string out;
  tarmel::testing::tree::write_string(out, text);
  return out;
}

// Keys are checked eight bytes at a time (the last eight overlapping), four and four
// below eight bytes, byte by byte below four: a byte at every position of every length.
TEST(KeyWriter, EveryBytePositionOfEveryShortLength) {
  const unsigned char bytes[] = {0x00, 0x1f, 0x20, '"', '\\', 0x7f, 0x80, 0xff};
  for (std::size_t length = 1; length <= 25; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const unsigned char b : bytes) {
        std::string key(length, 'k');
        key[at] = static_cast<char>(b);
        JsonObject o;
        o.set(key, JsonValue(1u));
        ASSERT_EQ(to_compact(JsonValue(o)), "{" + escaped_slowly(key) + ":1}")
            << "length " << length << ", byte " << int(b) << " at " << at;
      }
    }
  }
}

// Long texts are scanned 64 bytes a step, then 16, then in words of 8: a byte that
// needs an escape (or one on either side of the bounds, or with its high bit set) at
// any position of the steps, the words and the tail.
TEST(StringWriter, EveryBytePositionOfTheBlockScan) {
  const unsigned char bytes[] = {0x00, 0x08, 0x1f, 0x20, '"', '\\', 0x5b, 0x5d, 0x7f, 0x80, 0xa2, 0xdc, 0xff};
  for (const std::size_t length :
       {7u, 8u, 15u, 16u, 17u, 23u, 24u, 31u, 32u, 33u, 63u, 64u, 65u, 127u, 128u, 129u, 200u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const unsigned char b : bytes) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(b);
        if (at + 3 < length) text[length - 1] = '\n';  // a second escape after the first
        std::string s;
        write_string(s, text);
        ASSERT_EQ(s, escaped_slowly(text)) << "length " << length << ", byte " << int(b) << " at " << at;
      }
    }
  }
}

// Strings of up to 16 bytes are checked as one or two overlapping words: a byte that
// needs an escape (or one beside the bounds, or a multibyte character across the word
// edge) at every position of every short length, as a value and inside an array.
TEST(StringWriter, EveryBytePositionOfEveryShortLength) {
  const std::string bytes[] = {std::string(1, '\0'), "\x1f", " ", "\"", "\\", "!", "#", "[", "]", "\x7f",
                               "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80"};
  for (std::size_t length = 0; length <= 17; ++length) {
    for (std::size_t at = 0; at < std::max<std::size_t>(length, 1); ++at) {
      for (const std::string& b : bytes) {
        std::string text(length, 's');
        if (length != 0) text.replace(at, std::min(b.size(), length - at), b.substr(0, length - at));
        std::string s;
        write_string(s, text);
        ASSERT_EQ(s, escaped_slowly(text)) << "length " << length << ", byte " << int(b[0]) << " at " << at;
        ASSERT_EQ(to_compact(JsonValue(JsonArray{JsonValue(text), JsonValue(text)})),
                  "[" + escaped_slowly(text) + "," + escaped_slowly(text) + "]");
      }
    }
  }
}

// A long string that needs no escape is left in the value; every other byte of the
// text is the writer's own. Joined, the pieces are the text written into one string,
// compact and pretty, with and without options.
TEST(PiecedText, JoinedIsTheTextOfOneString) {
  const std::size_t n = PiecedText::kBorrowBytes;
  const std::string plain(n, 'p');
  auto with = [](std::string s, std::size_t at, char c) {
    s[at] = c;
    return s;
  };
  auto object = [](std::vector<std::pair<std::string, JsonValue>> members) {
    JsonObject o;
    for (auto& [k, v] : members) o.set(k, std::move(v));
    return JsonValue(std::move(o));
  };
  struct Case {
    const char* name;
    JsonValue value;
    std::size_t borrowed;  // runs in the compact text without options
  } cases[] = {
      {"one below the length", JsonValue(std::string(n - 1, 'p')), 0},
      {"at the length", JsonValue(plain), 1},
      {"UTF-8 and DEL", JsonValue(std::string(n, '\x7f') + "\xc3\xa9\xe4\xb8\xad"), 1},
      {"escape first", JsonValue(with(plain, 0, '\n')), 0},
      {"escape last", JsonValue(with(plain, n - 1, '"')), 0},
      {"control byte in the middle", JsonValue(with(plain, n / 2, '\x01')), 0},
      {"HTML characters", JsonValue(with(plain, 7, '<')), 1},
      {"array", JsonValue(JsonArray{JsonValue(plain), JsonValue("s"), JsonValue(plain + "q"), JsonValue(1.5)}), 2},
      {"object",
       object({{"a", JsonValue(plain)},
               {std::string(n, 'k'), JsonValue(true)},
               {"b", object({{"c", JsonValue(with(plain, 3, '\\'))}, {"d", JsonValue(plain)}})},
               {"e", JsonValue()}}),
       2},
  };
  for (const auto& c : cases) {
    for (const WriteOptions options : {WriteOptions{}, WriteOptions{true, true}}) {
      std::string whole;
      write_compact(whole, c.value, options);
      PiecedText compact;
      CompactWriter(compact, 0, options).value(c.value);
      EXPECT_TRUE(compact.joined() == whole) << c.name;
      EXPECT_EQ(compact.size(), whole.size()) << c.name;
      // HTML escaping writes every string itself.
      EXPECT_EQ(compact.runs.size(), options.escape_html ? 0 : c.borrowed) << c.name;

      whole.clear();
      write_pretty(whole, c.value, 1, options);
      PiecedText pretty;
      PrettyWriter(pretty, 1, options).value(c.value);
      EXPECT_TRUE(pretty.joined() == whole) << c.name;
    }
  }
}

// The pieces cover the text in order: runs at the start, at the end and side by side.
TEST(PiecedText, PiecesInOrder) {
  PiecedText t;
  t.text = "abcd";
  t.runs = {{0, "1"}, {2, "2"}, {2, "3"}, {4, "4"}};
  std::string joined;
  std::size_t count = 0;
  for (const auto piece : t.pieces()) {
    EXPECT_FALSE(piece.empty());
    joined.append(piece);
    ++count;
  }
  EXPECT_EQ(joined, "1ab23cd4");
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(t.size(), 8u);
  EXPECT_EQ(t.joined(), "1ab23cd4");
}

// Text written into room reserved ahead stays in that block while it fits (with the
// few bytes the writer asks for beyond each piece), and is the same text either way;
// past the room, the string moves.
TEST(OutBufferGrowth, UsesTheRoomReservedAheadBeforeMoving) {
  std::string probe;
  probe.reserve(5000);
  const std::size_t room = probe.capacity();
  struct Case {
    std::size_t text_size;
    bool stays;
  } cases[] = {{room - 200, true}, {room - 64, true}, {room, false}, {room + 1, false}};
  for (const auto& c : cases) {
    // Many small pieces, then one long one: the last step must not double past the room.
    JsonArray a;
    for (int i = 0; i < 100; ++i) a.push_back(JsonValue(std::to_string(i)));
    const std::size_t small = to_compact(JsonValue(a)).size();
    // The long string with its quotes and comma fills the text up to text_size.
    a.push_back(JsonValue(std::string(c.text_size - small - 3, 'L')));
    const JsonValue v(std::move(a));
    const std::string expected = to_compact(v);
    ASSERT_EQ(expected.size(), c.text_size);

    std::string out;
    out.reserve(room);
    ASSERT_EQ(out.capacity(), room);
    const char* block = out.data();
    write_compact(out, v);
    EXPECT_TRUE(out == expected) << c.text_size;
    EXPECT_EQ(out.data() == block, c.stays) << c.text_size;
  }
}

TEST(ValueWriter, PrettyLayout) {
  auto v = parse(R"({"b":[1,{},[],{"x":null}],"a":"t","c":{}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_pretty(*v),
            "{\n"
            "  \"a\": \"t\",\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {},\n"
            "    [],\n"
            "    {\n"
            "      \"x\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": {}\n"
            "}");
  EXPECT_EQ(to_compact(*v), R"({"a":"t","b":[1,{},[],{"x":null}],"c":{}})");
  EXPECT_EQ(to_pretty(JsonValue::array()), "[]");
  EXPECT_EQ(to_pretty(JsonValue(true)), "true");
}

TEST(ValueWriter, PrettyStartsAtTheGivenDepth) {
  auto v = parse(R"({"a":[1]})");
  ASSERT_TRUE(v.ok());
  std::string out;
  write_pretty(out, *v, 1);
  EXPECT_EQ(out, "{\n    \"a\": [\n      1\n    ]\n  }");
}

}  // namespace
}  // namespace tarmel::json

namespace tarmel::json {
namespace {

// Floats with few decimals take a short path; it must give exactly the general digits.
TEST(FloatWriter, ShortDecimalsMatchTheGeneralForm) {
  std::mt19937_64 rng(7);
  auto general = [](double v) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  };
  for (int i = 0; i < 200000; ++i) {
    const int decimals = static_cast<int>(rng() % 5);
    const double scale = std::pow(10.0, decimals);
    const double v = static_cast<double>(static_cast<std::int64_t>(rng() % 2000000000) - 1000000000) / scale;
    const std::string ours = format_f64(v);
    auto back = parse(ours);
    ASSERT_TRUE(back.ok()) << ours;
    ASSERT_EQ(back->to_f64(), v) << ours;
    // Same significant digits as the shortest form the standard library gives.
    const std::string g = general(v);
    auto digits = [](std::string x) {
      std::string d;
      for (char c : x) {
        if (c == 'e' || c == 'E') break;
        if (c >= '0' && c <= '9') d += c;
      }
      while (d.size() > 1 && d.back() == '0') d.pop_back();
      while (d.size() > 1 && d.front() == '0') d.erase(d.begin());
      return d;
    };
    ASSERT_EQ(digits(ours), digits(g)) << v << ": " << ours << " vs " << g;
  }
  for (auto [v, text] : std::initializer_list<std::pair<double, const char*>>{
           {0.29, "0.29"}, {0.05, "0.05"}, {0.001, "0.001"}, {-12.5, "-12.5"}, {1280.0, "1280.0"},
           {9007199254740991.0, "9007199254740991.0"}, {0.1 + 0.2, "0.30000000000000004"}, {123.456, "123.456"}})
    EXPECT_EQ(format_f64(v), text);
}

// Integers are written two digits at a time: every length, both sides of each power
// of ten, and the extremes, as the standard library writes them.
TEST(IntegerWriter, EveryLengthAndTheExtremes) {
  auto library = [](auto v) {
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  };
  std::vector<std::uint64_t> unsigned_cases{0, std::numeric_limits<std::uint64_t>::max()};
  std::vector<std::int64_t> signed_cases{-1, std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::min() + 1};
  for (std::uint64_t p = 1; p <= 1000000000000000000ULL; p *= 10) {
    for (const std::uint64_t u : {p - 1, p, p + 1, p * 9 + (p - 1)}) {
      unsigned_cases.push_back(u);
      if (u != 0 && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        signed_cases.push_back(-static_cast<std::int64_t>(u));
    }
  }
  for (const std::uint64_t u : unsigned_cases) {
    std::string out;
    write_compact(out, JsonValue(u));
    EXPECT_EQ(out, library(u));
  }
  for (const std::int64_t i : signed_cases) {
    std::string out;
    write_compact(out, JsonValue(i));
    EXPECT_EQ(out, library(i));
    out.clear();
    write_pretty(out, JsonValue(JsonArray{JsonValue(i)}));
    EXPECT_EQ(out, "[\n  " + library(i) + "\n]");
  }
}

// Whole numbers of 2^-k (float32 coordinates, halves, eighths) take a path of their own
// that writes the exact digits when they are the shortest: the text must be the
// standard library's shortest fixed form, on both sides of where exact digits stop being
// the shortest, at every magnitude from 1e-5 up to 2^52, and next to powers of two.
TEST(FloatWriter, WholeNumbersOfPowersOfTwoMatchTheGeneralForm) {
  auto general = [](double v) {
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  };
  std::mt19937_64 rng(2026);
  std::size_t checked = 0;
  for (int bits_after_point = 1; bits_after_point <= 60; ++bits_after_point) {
    for (int whole_bits = -17; whole_bits <= 52; ++whole_bits) {
      const double unit = std::ldexp(1.0, -bits_after_point);
      for (int i = 0; i < 40; ++i) {
        // An odd count of units, of about whole_bits bits before the point; some just
        // at a power of two, and some as the float32 next to a random value.
        const int width = whole_bits + bits_after_point;
        if (width < 1 || width > 53) continue;
        std::uint64_t n = (rng() >> (64 - width)) | 1 | (std::uint64_t{1} << (width - 1));
        if (i == 0) n = std::uint64_t{1} << (width - 1) | 1;
        if (i == 1) n = (std::uint64_t{1} << width) - 1;
        double v = static_cast<double>(n) * unit;
        if (i == 2) v = static_cast<double>(static_cast<float>(v));
        if (i % 2 == 1) v = -v;
        const double a = std::fabs(v);
        if (!(a >= 1e-5 && a < 1e16)) continue;
        ASSERT_EQ(format_f64(v), general(v)) << bits_after_point << " bits after the point, value " << n;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 50000u);
  for (auto [v, text] : std::initializer_list<std::pair<double, const char*>>{
           {453.919677734375, "453.919677734375"}, {-0.0078125, "-0.0078125"}, {0.75, "0.75"},
           {1.0000000000000002, "1.0000000000000002"}, {4503599627370495.5, "4503599627370495.5"},
           {3.0517578125e-05, "0.000030517578125"}, {1.52587890625e-05, "0.0000152587890625"},
           // Below 1e-5 the form is the exponent one.
           {7.62939453125e-06, "7.62939453125e-6"}, {-3.814697265625e-06, "-3.814697265625e-6"}})
    EXPECT_EQ(format_f64(v), text);
}

}  // namespace
}  // namespace tarmel::json

namespace tarmel::json {
namespace {

// The decimal exponent of the leading digit of v (v finite, not zero).
int decimal_exponent(double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string s(buf, r.ptr);
  return std::stoi(s.substr(s.find('e') + 1));
}

// Floats around every power of ten the writer distinguishes, and the edges of the
// short path.
std::vector<double> boundary_floats() {
  std::vector<double> out{0.0, -0.0, 9007199254740992.0, 9007199254740993.0, 9007199254740991.5, 0.001,
                          0.0009999999999999998, 5e-324, 1.7976931348623157e308};
  for (int e = -8; e <= 18; ++e) {
    const double p = std::pow(10.0, e);
    for (double m : {1.0, 1.5, 9.999999999999998, 1.0000000000000002, 3.141592653589793}) {
      out.push_back(m * p);
      out.push_back(-m * p);
      out.push_back(std::nextafter(m * p, 0.0));
    }
  }
  return out;
}

TEST(FloatWriter, PlainNotationExactlyForExponentsMinus5To15) {
  for (double v : boundary_floats()) {
    const std::string text = format_f64(v);
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text;
    ASSERT_EQ(back->kind(), JsonValue::Kind::F64) << text;
    const double b = back->as_f64();
    ASSERT_EQ(std::memcmp(&b, &v, sizeof b), 0) << text;
    if (v == 0) continue;
    const int e = decimal_exponent(v);
    const bool plain = e >= -5 && e <= 15;
    EXPECT_EQ(text.find('e') == std::string::npos, plain) << text << " exponent " << e;
    if (plain) {
      EXPECT_NE(text.find('.'), std::string::npos) << text;
    }
  }
}

// Random values with keys that need escapes, share prefixes, sort by raw bytes, or
// are too long to sit inline, and floats at the exponent boundaries: compact and
// pretty text read back to an equal value, and compact text is a fixed point.
TEST(ValueWriter, RandomValuesRoundTrip) {
  const std::vector<std::string> keys = {"",  "a",  "A",      "aa",  "a\"b", "back\\slash", "\n\t\x01\x1f",
                                         "/", "\x7f", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
                                         std::string("nul\0in", 6), std::string(40, 'k'), "a\xc3\xa9"};
  const std::vector<double> floats = boundary_floats();
  std::mt19937_64 rng(20260101);
  std::function<JsonValue(int)> make = [&](int depth) -> JsonValue {
    switch (rng() % (depth > 3 ? 6 : 8)) {
      case 0: return JsonValue();
      case 1: return JsonValue(rng() % 2 == 0);
      case 2: return JsonValue(static_cast<std::uint64_t>(rng()));
      case 3: return JsonValue(-static_cast<std::int64_t>(rng() >> 1) - 1);
      case 4: return JsonValue(floats[rng() % floats.size()]);
      case 5: return JsonValue(keys[rng() % keys.size()] + keys[rng() % keys.size()]);
      case 6: {
        JsonArray a;
        for (int i = static_cast<int>(rng() % 5); i > 0; --i) a.push_back(make(depth + 1));
        return JsonValue(std::move(a));
      }
      default: {
        JsonObject o;
        for (int i = static_cast<int>(rng() % 6); i > 0; --i) o.set(keys[rng() % keys.size()], make(depth + 1));
        return JsonValue(std::move(o));
      }
    }
  };
  for (int i = 0; i < 3000; ++i) {
    const JsonValue v = make(0);
    const std::string compact = to_compact(v);
    auto back = parse(compact);
    ASSERT_TRUE(back.ok()) << compact << ": " << back.error().display();
    ASSERT_TRUE(*back == v) << compact;
    ASSERT_EQ(to_compact(*back), compact);
    auto pretty = parse(to_pretty(v));
    ASSERT_TRUE(pretty.ok()) << to_pretty(v);
    ASSERT_TRUE(*pretty == v) << to_pretty(v);
  }
}

TEST(WriteOptions, HtmlEscapingOfStringsAndKeys) {
  auto v = parse(R"({"a<b":"x & y <z> \"q\"\n","plain":"<>&"})");
  ASSERT_TRUE(v.ok());
  std::string out;
  write_compact(out, *v, {.escape_html = true});
  EXPECT_EQ(out, R"({"a\u003cb":"x \u0026 y \u003cz\u003e \"q\"\n","plain":"\u003c\u003e\u0026"})");
  out.clear();
  write_compact(out, *v);
  EXPECT_EQ(out, R"({"a<b":"x & y <z> \"q\"\n","plain":"<>&"})");
  out.clear();
  write_pretty(out, *v, 0, {.escape_html = true});
  EXPECT_EQ(out, "{\n  \"a\\u003cb\": \"x \\u0026 y \\u003cz\\u003e \\\"q\\\"\\n\",\n  \"plain\": \"\\u003c\\u003e\\u0026\"\n}");
}

TEST(WriteOptions, PlainFloats) {
  const std::pair<double, const char*> cases[] = {
      {5.0, "5"},
      {0.5, "0.5"},
      {-3.0, "-3"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {0.0, "0"},
      {158148418242.0, "158148418242"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [v, text] : cases) {
    std::string out;
    write_f64_plain(out, v);
    EXPECT_EQ(out, text) << v;
    out.clear();
    write_compact(out, JsonValue(v), {.plain_floats = true});
    EXPECT_EQ(out, text) << v;
  }
}

}  // namespace
}  // namespace tarmel::json

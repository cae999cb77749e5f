#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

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
  // Long runs take the word-at-a-time path.
  std::string long_text(100, 'a');
  long_text[77] = '"';
  s.clear();
  write_string(s, long_text);
  EXPECT_EQ(s, "\"" + std::string(77, 'a') + "\\\"" + std::string(22, 'a') + "\"");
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

}  // namespace
}  // namespace tarmel::json

namespace tarmel::json {
namespace {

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

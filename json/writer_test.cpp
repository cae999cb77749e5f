#include "json/writer.hpp"

#include <gtest/gtest.h>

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

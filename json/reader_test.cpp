#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json/writer.hpp"

namespace tarmel::json {
namespace {

struct SyntaxCase {
  std::string text;
  std::string error;  // the display text: message and position
};

// Every syntax message with the position at which reading stopped.
TEST(TextReader, SyntaxErrorsCarryExactMessagesAndPositions) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1] [2]", "trailing characters at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trux", "expected ident at line 1 column 4"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[+1]", "expected value at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12zz\"", "invalid escape at line 1 column 6"},
      {"\"\\u12\"", "invalid escape at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\u1,ae\"", "invalid escape at line 1 column 5"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\uD83D\\uDE0", "EOF while parsing a string at line 1 column 12"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"ok\xc3\"", "invalid unicode code point at line 1 column 5"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1x", "trailing characters at line 1 column 2"},
      {"[\n1,\n2 x]", "expected `,` or `]` at line 3 column 3"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      // A NUL byte is never JSON outside a string: not a closing bracket, not an end.
      {std::string("[\0", 2), "expected value at line 1 column 2"},
      {std::string("[1,\0", 4), "expected value at line 1 column 4"},
      {std::string("{\0", 2), "key must be a string at line 1 column 2"},
      {std::string("{\"a\":1,\0", 8), "key must be a string at line 1 column 8"},
      {std::string("[1\0", 3), "expected `,` or `]` at line 1 column 3"},
      {std::string("\0", 1), "expected value at line 1 column 1"},
      {std::string("[]\0", 3), "trailing characters at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().display(), c.error) << c.text;
  }
}

TEST(TextReader, NestingLimitIsAParameter) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(128)).ok());
  auto r = parse(nested(129));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "recursion limit exceeded at line 1 column 129");

  EXPECT_TRUE(parse(nested(127), 127).ok());
  auto r127 = parse(nested(128), 127);
  ASSERT_FALSE(r127.ok());
  EXPECT_EQ(r127.error().display(), "recursion limit exceeded at line 1 column 128");

  // Objects count like arrays.
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  objects += "1" + std::string(129, '}');
  auto ro = parse(objects);
  ASSERT_FALSE(ro.ok());
  EXPECT_EQ(ro.error().message, "recursion limit exceeded");
}

struct NumberCase {
  std::string text;
  JsonValue::Kind kind;
  std::string written;
};

TEST(TextReader, NumbersKeepTheirKind) {
  using K = JsonValue::Kind;
  const NumberCase cases[] = {
      {"0", K::U64, "0"},
      {"18446744073709551615", K::U64, "18446744073709551615"},
      {"18446744073709551616", K::F64, "1.8446744073709552e+19"},
      {"-1", K::I64, "-1"},
      {"-9223372036854775808", K::I64, "-9223372036854775808"},
      {"-9223372036854775809", K::F64, "-9.223372036854776e+18"},
      {"-0", K::F64, "-0.0"},
      {"-0.0", K::F64, "-0.0"},
      {"10.0", K::F64, "10.0"},
      {"1e2", K::F64, "100.0"},
      {"1E+2", K::F64, "100.0"},
      {"2.5e-3", K::F64, "0.0025"},
      {"1e-400", K::F64, "0.0"},
      {"-1e-400", K::F64, "-0.0"},
      {"5e-324", K::F64, "5e-324"},
      {"0.1", K::F64, "0.1"},
      {"123456789012345678901234567890", K::F64, "1.2345678901234568e+29"},
      {"0e99999999999", K::F64, "0.0"},
      {"1e-99999999999", K::F64, "0.0"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().display();
    EXPECT_EQ(r->kind(), c.kind) << c.text;
    EXPECT_EQ(to_compact(*r), c.written) << c.text;
  }
}

TEST(TextReader, IntegersOfEveryLengthReadBack) {
  std::uint64_t v = 0;
  for (int digits = 1; digits <= 20; ++digits) {
    v = v * 10 + static_cast<std::uint64_t>(digits % 10);
    for (std::uint64_t x : {v, v + 1, v / 3}) {
      auto r = parse(std::to_string(x));
      ASSERT_TRUE(r.ok()) << x;
      ASSERT_EQ(r->kind(), JsonValue::Kind::U64) << x;
      EXPECT_EQ(r->as_u64(), x);
      auto in_array = parse("[" + std::to_string(x) + ",12345678]");
      ASSERT_TRUE(in_array.ok()) << x;
      EXPECT_EQ(in_array->as_array()[0].as_u64(), x);
      auto n = parse("-" + std::to_string(x % 9223372036854775807ULL));
      ASSERT_TRUE(n.ok());
      if (x % 9223372036854775807ULL != 0) {
        EXPECT_EQ(n->as_i64(), -static_cast<std::int64_t>(x % 9223372036854775807ULL));
      }
    }
  }
  // Digits in a fraction and an exponent take the float path whatever their number.
  auto f = parse("12345678901234567890.12345678901234567890e-10");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(to_compact(*f), "1234567890.1234567");
}

// Our float reading against the C library's correctly rounded conversion.
void expect_same_float(const std::string& text) {
  const double expected = std::strtod(text.c_str(), nullptr);
  auto got = parse(text);
  if (std::isinf(expected)) {
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().message, "number out of range") << text;
    return;
  }
  ASSERT_TRUE(got.ok()) << text << ": " << got.error().display();
  const double d = got->to_f64();
  ASSERT_EQ(std::memcmp(&d, &expected, sizeof d), 0) << text << " read as " << to_compact(*got);
  // Digits are read several at a time where enough bytes follow: the same inside a text.
  auto in_array = parse("[" + text + ",12345678]");
  ASSERT_TRUE(in_array.ok()) << text;
  const double e = in_array->as_array()[0].to_f64();
  ASSERT_EQ(std::memcmp(&e, &expected, sizeof e), 0) << text << " in an array read as " << to_compact(*in_array);
}

TEST(TextReader, FloatsAreCorrectlyRounded) {
  std::mt19937_64 rng(20261215);
  auto below = [&](std::uint64_t n) { return rng() % n; };
  for (int i = 0; i < 300000; ++i) {
    std::string t = below(4) == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(below(19));
    std::string m;
    for (int d = 0; d < digits; ++d) m += static_cast<char>('0' + (d == 0 ? 1 + below(9) : below(10)));
    const int point = static_cast<int>(below(static_cast<std::uint64_t>(digits)));  // digits before the point
    if (point == 0)
      t += "0." + std::string(below(4), '0') + m;
    else
      t += m.substr(0, static_cast<std::size_t>(point)) + "." + m.substr(static_cast<std::size_t>(point));
    if (below(3) != 0) t += "e" + std::to_string(static_cast<int>(below(680)) - 350);
    expect_same_float(t);
  }
  // Halfway cases and the edges of the range.
  for (const char* t : {"9007199254740993", "9007199254740993.0", "9007199254740995e0", "4503599627370497.5",
                        "2.2250738585072011e-308", "2.2250738585072014e-308", "4.9406564584124654e-324",
                        "2.4703282292062327e-324", "2.4703282292062328e-324", "1.7976931348623157e308",
                        "1.7976931348623158e308", "1.7976931348623159e308", "1e-342", "1e-343", "1e308", "1e309",
                        "123456789012345678e-360", "0.0000000000000000000000000001e20", "1e23", "8.589973e9",
                        "7.2057594037927933e16", "1.00000000000000011102230246251565404236316680908203125",
                        "3.0e-323", "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559699508093042880177904174497791.9999999999999999999999999999999999999999999999999999999999999999999999"}) {
    expect_same_float(t);
  }
}

TEST(TextReader, ObjectsAreSortedByKeyBytesAndKeepTheLastEqualKey) {
  auto r = parse(R"({"b":1,"B":2,"a":3,"é":4,"a":5})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(to_compact(*r), R"({"B":2,"a":5,"b":1,"é":4})");

  // A large object takes the sort path for big members lists too.
  std::string big = "{";
  for (int i = 99; i >= 0; --i) big += "\"k" + std::to_string(i % 50) + "\":" + std::to_string(i) + (i ? "," : "");
  big += "}";
  auto rb = parse(big);
  ASSERT_TRUE(rb.ok());
  ASSERT_EQ(rb->as_object().size(), 50u);
  EXPECT_EQ(rb->find("k0")->as_u64(), 0u);  // the later of "k0":50 and "k0":0
  const auto& members = rb->as_object().members();
  for (std::size_t i = 1; i < members.size(); ++i) EXPECT_LT(members[i - 1].key, members[i].key);
}

// Objects of one shape reuse the order found for the first: objects whose keys share
// their first bytes but not their order, or repeat a key, must still come out sorted.
TEST(TextReader, ObjectsOfRepeatedShapesSortEachTime) {
  struct Case {
    std::string text, sorted;
  };
  const Case cases[] = {
      {R"([{"y":1,"x":2},{"y":3,"x":4},{"y":5,"y":6},{"x":7,"y":8},{"y":9,"x":0}])",
       R"([{"x":2,"y":1},{"x":4,"y":3},{"y":6},{"x":7,"y":8},{"x":0,"y":9}])"},
      // Keys equal in their first 8 bytes, in other orders and with a repeat.
      {R"([{"prefix00c":1,"prefix00a":2,"prefix00b":3},{"prefix00b":4,"prefix00c":5,"prefix00a":6},)"
       R"({"prefix00c":7,"prefix00a":8,"prefix00a":9},{"prefix00c":1,"prefix00a":2,"prefix00b":3}])",
       R"([{"prefix00a":2,"prefix00b":3,"prefix00c":1},{"prefix00a":6,"prefix00b":4,"prefix00c":5},)"
       R"({"prefix00a":9,"prefix00c":7},{"prefix00a":2,"prefix00b":3,"prefix00c":1}])"},
      // Nested shapes alternate, and an object past the largest remembered shape.
      {R"([{"b":{"d":1,"c":2},"a":0},{"b":{"d":3,"c":4},"a":1},)"
       R"({"q":0,"p":1,"o":2,"n":3,"m":4,"l":5,"k":6,"j":7,"i":8,"h":9,"g":10,"f":11,"e":12,"d":13,"c":14,"b":15,"a":16}])",
       R"([{"a":0,"b":{"c":2,"d":1}},{"a":1,"b":{"c":4,"d":3}},)"
       R"({"a":16,"b":15,"c":14,"d":13,"e":12,"f":11,"g":10,"h":9,"i":8,"j":7,"k":6,"l":5,"m":4,"n":3,"o":2,"p":1,"q":0}])"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(to_compact(*r), c.sorted);
  }
}

TEST(TextReader, DocumentOrderKeepsRepeats) {
  TextReader reader(R"({"b":1,"a":{"y":1,"x":2},"b":3})");
  JsonValue v;
  ASSERT_TRUE(reader.parse_value(v, ObjectOrder::Document));
  const auto& m = v.as_object().members();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].key, "b");
  EXPECT_EQ(m[1].key, "a");
  EXPECT_EQ(m[1].value.as_object().members()[0].key, "y");
  EXPECT_EQ(m[2].key, "b");
}

TEST(TextReader, StringsDecodeEscapesAndKeepUtf8) {
  auto r = parse(R"(["a\"b\\c\/d\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "é中😀", "\u0000"])");
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& a = r->as_array();
  EXPECT_EQ(a[0].as_string(), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(a[1].as_string(), "é中😀");
  EXPECT_EQ(a[2].as_string(), "é中😀");
  EXPECT_EQ(a[3].as_string(), std::string(1, '\0'));
}

// An escaped string is decoded into the reader's buffer, which grows as it fills: runs
// and escapes on both sides of each growth, in values and in keys.
TEST(TextReader, LongEscapedStringsDecodeAcrossBufferGrowth) {
  for (std::size_t run : {1, 15, 16, 17, 100, 255, 256, 257, 700}) {
    std::string raw, decoded;
    while (decoded.size() < 2200) {
      raw += std::string(run, 'a') + "\\n" + std::string(run % 7, 'b') + "\\u00e9\\\"";
      decoded += std::string(run, 'a') + "\n" + std::string(run % 7, 'b') + "\xc3\xa9\"";
    }
    auto r = parse("[\"" + raw + "\",{\"" + raw + "\":\"" + raw + "\"}]");
    ASSERT_TRUE(r.ok()) << run << ": " << r.error().display();
    EXPECT_EQ(r->as_array()[0].as_string(), decoded) << run;
    const JsonMember& m = r->as_array()[1].as_object().members()[0];
    EXPECT_EQ(m.key, decoded) << run;
    EXPECT_EQ(m.value.as_string(), decoded) << run;
  }
}

bool address_has_line_break(const TextBlock& block) {
  detail::Chunk* chunk = block.chunk();
  char address[sizeof chunk];
  std::memcpy(address, &chunk, sizeof chunk);
  return std::memchr(address, '\n', sizeof address) != nullptr;
}

// The text in a block. Strings stay in a block only when its address has no line break
// byte: a few blocks are tried (each held while the next is made) so that they do.
TextBlock block_of(std::string_view text) {
  std::vector<TextBlock> tried;
  TextBlock block(text.size());
  while (address_has_line_break(block) && tried.size() < 8) {
    tried.push_back(std::move(block));
    block = TextBlock(text.size());
  }
  if (!text.empty()) std::memcpy(block.data(), text.data(), text.size());
  return block;
}

// Whether v holds a string that lies in [first, first + n).
bool lies_in(const JsonValue& v, const char* first, std::size_t n) {
  const char* p = v.as_string().data();
  return std::less_equal<>()(first, p) && std::less<>()(p, first + n);
}

// Read from a block, a document gives the value and the errors it gives read from its
// text; long plain strings stay in the block, unless their 8 bytes before hold a line
// break (an error's position is worked out from them) or part of a string left there before.
TEST(TextBlockReading, SameValuesAndErrorsAsTheText) {
  const std::string a(70000, 'a'), b(PiecedText::kBorrowBytes, 'b'), short_one(PiecedText::kBorrowBytes - 1, 's');
  struct Case {
    std::string text;
    int in_block;  // strings expected in the block, in the order met (-1: the read fails)
  };
  const Case cases[] = {
      {"\"" + a + "\"", 1},  // begins right after the block's first byte
      {R"({"type":"result","data":{"text":")" + a + R"("}})", 1},
      {"[\"" + a + "\",\"" + b + "\"]", 1},                  // the second begins 3 bytes after the first
      {"[\"" + a + "\",      \"" + b + "\"]", 2},            // 8 bytes after
      {"[\"" + short_one + "\",\"" + b + "\"]", 1},
      {"{\"k\":\n\"" + a + "\"}", 0},                           // a line break just before
      {"{\"k\":\n        \"" + a + "\"}", 1},
      {"[\"" + a + "\\n\"]", 0},                              // decoded: an escape
      {"{\"" + a + "\":1}", 0},                                // keys are copied
      {"{\n  \"k\":   \"" + a + "\",\n  \"l\":    \"" + b + "\"\n}\n x", -1},  // both in the block, then line 5
      {"{\n  \"k\":   \"" + a + "\",\n  \"l\":    \"" + b + "\"\n}\n", 2},
      {"[\n\"" + a + "\",\n  \"" + a + "\",\n1 2]", -1},
      {"[\"" + a + "\xff\"]", -1},
      {"[\"" + a + "\", \"" + b, -1},
  };
  for (const Case& c : cases) {
    const auto expected = parse(c.text);
    TextBlock block = block_of(c.text);
    const char* first = block.data();
    const bool may_stay = !address_has_line_break(block);  // else nothing stays
    const auto got = parse(std::move(block));
    ASSERT_EQ(got.ok(), expected.ok()) << c.text.substr(0, 40);
    if (!got.ok()) {
      EXPECT_EQ(c.in_block, -1);
      EXPECT_EQ(got.error().display(), expected.error().display());
      continue;
    }
    EXPECT_TRUE(*got == *expected) << c.text.substr(0, 40);
    int in_block = 0;
    auto count = [&](const JsonValue& v) { in_block += v.is_string() && lies_in(v, first, c.text.size()); };
    if (got->is_array()) {
      for (const JsonValue& v : got->as_array()) count(v);
    } else if (got->is_object()) {
      for (const JsonMember& m : got->as_object().members()) {
        count(m.value);
        if (m.value.is_object())
          for (const JsonMember& inner : m.value.as_object().members()) count(inner.value);
      }
    } else {
      count(*got);
    }
    EXPECT_EQ(in_block, may_stay ? c.in_block : 0) << c.text.substr(0, 40);
  }
}

// A string left in a block keeps the block: it outlives the document, its copies are
// its own, and strings of one block may be freed on different threads. Another parse
// after each free takes the freed memory back, so a block freed too early reads wrong
// (and the sanitizer build sees it).
TEST(TextBlockReading, StringsLeftInTheBlockOutliveTheDocument) {
  const std::string a(100000, 'a'), b(80000, 'b');
  const std::string text = R"({"list":[")" + a + R"(",             ")" + b + R"("],"n":1})";
  JsonValue first, second, copy;
  {
    auto doc = parse(block_of(text));
    ASSERT_TRUE(doc.ok());
    JsonArray& list = doc->as_object().find("list")->as_array();
    first = std::move(list[0]);
    second = std::move(list[1]);
  }
  auto other = parse(block_of(text));
  ASSERT_TRUE(other.ok());
  copy = first;
  first = JsonValue();
  other = JsonValue();
  auto again = parse(block_of(text));
  EXPECT_EQ(copy.as_string(), a);
  EXPECT_EQ(second.as_string(), b);

  // A whole document dropped at once, and one whose parts go to two threads.
  for (int round = 0; round < 3; ++round) {
    auto doc = parse(block_of(text));
    ASSERT_TRUE(doc.ok());
    if (round == 0) continue;
    JsonArray& list = doc->as_object().find("list")->as_array();
    JsonValue x = std::move(list[0]), y = std::move(list[1]);
    doc = JsonValue();
    std::thread t([&x] { x = JsonValue(); });
    y = JsonValue();
    t.join();
  }
}

// A string left in the block needs no escape, and a writer into a PiecedText leaves
// it in the value without looking; what it writes is what the same value read from
// the text gives, HTML escaping (which such a string may need) included.
TEST(TextBlockReading, StringsLeftInTheBlockWriteTheSameText) {
  const std::string plain(70000, 'p'), html = std::string(70000, 'h') + "<&>";
  const std::string text = R"({"html":")" + html + R"(","n":[1,2],"plain":")" + plain + R"("})";
  const auto from_text = parse(text);
  const auto from_block = parse(block_of(text));
  ASSERT_TRUE(from_text.ok() && from_block.ok());
  for (const bool escape_html : {false, true}) {
    std::string expected, got;
    write_compact(expected, *from_text, WriteOptions{escape_html, false});
    PiecedText pieced;
    {
      CompactWriter w(pieced, 0, WriteOptions{escape_html, false});
      w.value(*from_block);
    }
    EXPECT_TRUE(pieced.joined() == expected) << escape_html;
    EXPECT_EQ(pieced.runs.size(), escape_html ? 0u : 2u);
  }
}

TEST(TextReader, WhitespaceAroundTheDocumentIsSkipped) {
  auto r = parse(" \t\r\n {\"a\" : [ 1 , 2 ] } \n");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(to_compact(*r), R"({"a":[1,2]})");
}

}  // namespace
}  // namespace tarmel::json

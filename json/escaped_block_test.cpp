// Long strings with escapes read from a block and written again: the text is the
// writer's own, whatever escapes the block spelled them with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tarmel::json {
namespace {

TextBlock block_holding(std::string_view text) {
  TextBlock block(text.size());
  std::memcpy(block.data(), text.data(), text.size());
  return block;
}

// Each case repeats a unit past the size at which strings are decoded into a chunk of
// their own and long ones are borrowed by a pieced writer; the written text must be the
// one an ordinary value with the same string gives.
TEST(EscapedBlockStrings, AreWrittenAsTheWriterSpellsThem) {
  struct Case {
    const char* name;
    std::string unit;  // as it stands in the text
    bool as_it_came;   // written as the bytes it came in
  };
  const Case cases[] = {
      {"line breaks, the writer's escapes", "abcdefg\\n", true},
      {"every short escape", "abcdefghijklmnopqrstuvwxyz\\\"\\\\\\b\\f\\n\\r\\t", true},
      {"a control byte as \\u00XX", "abcdefghijklmnop\\u0001", true},
      {"escapes much longer than what they stand for", "a\\u0001", false},
      {"a solidus escaped, which the writer does not", "ab\\/", false},
      {"a line break as \\u000a", "abcdefghijklmnop\\u000a", false},
      {"upper-case hex", "abcdefghijklmnop\\u001F", false},
      {"a letter as \\u", "ab\\u00e9", false},
      {"a surrogate pair", "abcdefghijklmnop\\ud83d\\ude00", false},
      {"the writer's escapes, then one it does not write at the very end", "", false},
  };
  for (const Case& c : cases) {
    std::string body;
    if (c.unit.empty()) {
      while (body.size() < (200u << 10)) body += "abc\\n";
      body += "\\/";
    } else {
      while (body.size() < (200u << 10)) body += c.unit;
    }
    // The string alone, in an array, and as an object's member, beside a short one.
    const std::string text = R"([")" + body + R"(",{"k":")" + body + R"(","s":"a\nb"}])";
    auto from_text = parse(text);
    ASSERT_TRUE(from_text.ok()) << c.name;
    const JsonValue plain = *from_text;  // a copy: ordinary heap strings
    std::string expected;
    write_compact(expected, plain);

    auto from_block = parse(block_holding(text));
    ASSERT_TRUE(from_block.ok()) << c.name;
    EXPECT_TRUE(*from_block == plain) << c.name;
    EXPECT_EQ(from_block->as_array()[0].escaped_in_place().size(), c.as_it_came ? body.size() : 0u) << c.name;
    std::string compact;
    write_compact(compact, *from_block);
    EXPECT_TRUE(compact == expected) << c.name;
    PiecedText pieced;
    pieced.text.reserve(compact_room(*from_block, true));
    {
      CompactWriter w(pieced);
      w.value(*from_block);
    }
    EXPECT_TRUE(pieced.joined() == expected) << c.name;
    EXPECT_EQ(compact_size(*from_block), expected.size()) << c.name;
    EXPECT_LE(pieced.text.size(), compact_room(*from_block, true)) << c.name;
  }
}

}  // namespace
}  // namespace tarmel::json

#include "json/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"

namespace tarmel::json {
namespace {

// What a scan must give: where the plain run stops and the UTF-8 state after it,
// worked out one byte at a time.
struct Scanned {
  std::size_t stop;
  unsigned state;
  friend bool operator==(const Scanned&, const Scanned&) = default;
};

Scanned reference_scan(const std::string& s) {
  std::uint64_t state = utf8::kAccept;
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    state = utf8::step(state, c);
  }
  return {i, static_cast<unsigned>(state & 63)};
}

template <class Scan>
Scanned scan_with(const std::string& s, Scan scan) {
  std::uint64_t state = utf8::kAccept;
  const char* stop = scan(s.data(), s.data() + s.size(), state);
  // A state machine in the error state stays there, so only its name is compared.
  return {static_cast<std::size_t>(stop - s.data()), static_cast<unsigned>(state & 63)};
}

// The same through a copying scan whose buffer has room for room more bytes at each
// call, as a reader grows its buffer between calls; copied gets what was copied.
template <class Copy>
Scanned copy_with(const std::string& s, Copy copy, std::size_t room, std::string& copied) {
  std::uint64_t state = utf8::kAccept;
  std::vector<char> out(s.size() + 16);
  const char* p = s.data();
  const char* end = s.data() + s.size();
  char* w = out.data();
  for (std::size_t limit = room;; limit += room) {
    p = copy(p, end, state, w, out.data() + std::min(limit, out.size()));
    if (p == end || *p == '"' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) break;
  }
  copied.assign(out.data(), w);
  return {static_cast<std::size_t>(p - s.data()), static_cast<unsigned>(state & 63)};
}

const char* const kSequences[] = {
    // valid: every length, the edges of the ranges that have them
    "\xc3\xa9", "\xc2\x80", "\xdf\xbf", "\xe2\x82\xac", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80",
    "\xef\xbf\xbf", "\xf0\x9f\x98\x80", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "\xf3\xbf\xbf\xbf",
    // invalid: overlong, surrogates, above U+10FFFF, lone continuations, bad leads
    "\xc0\x80", "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xf0\x8f\xbf\xbf",
    "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "\xfe", "\x80", "\xbf",
    // cut short, by the end or by ASCII
    "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xc3" "a", "\xe2\x82" "a", "\xf0\x9f" "a",
    // a lead where a continuation belongs
    "\xe2\xc3\xa9", "\xf0\x9f\xc3\xa9",
};

const char* const kEnds[] = {"", "\"", "\\", "\x01", "\x1f", "\"\xc3\xa9"};

// The vector path and the portable one agree with each other and with the byte-wise
// reference on every sequence at every offset within and across a 16-byte block,
// followed by every kind of stop.
TEST(Utf8Scan, VectorAndPortablePathsAgreeAtEveryBlockPosition) {
  std::vector<std::string> inputs;
  for (const char* seq : kSequences) {
    for (std::size_t offset = 0; offset <= 33; ++offset) {
      for (const char* end : kEnds) {
        std::string s(offset, 'a');
        s += seq;
        inputs.push_back(s + end);
        // Text after the sequence, so that a stop lands in a later block too.
        inputs.push_back(s + std::string(offset % 17, 'b') + end + "tail after the stop \xc3\xa9");
        // Two sequences, the second straddling the next block boundary.
        inputs.push_back(s + std::string(16 - offset % 16, 'c') + seq + end);
      }
    }
  }
  // Long runs of multi-byte text, carried across many blocks.
  std::string run;
  for (int i = 0; i < 40; ++i) run += i % 3 == 0 ? "\xe2\x82\xac" : i % 3 == 1 ? "\xf0\x9f\x98\x80" : "\xc3\xa9x";
  for (std::size_t cut = 0; cut <= run.size(); ++cut) inputs.push_back(run.substr(0, cut) + "\"");

  for (const std::string& s : inputs) {
    const Scanned want = reference_scan(s);
    EXPECT_EQ(scan_with(s, utf8::scan_plain), want) << testing::PrintToString(s);
    EXPECT_EQ(scan_with(s, utf8::scan_plain_portable), want) << testing::PrintToString(s);
    // The copying scans, with room for less than a block, a block and a bit, and all.
    for (std::size_t room : {std::size_t{5}, std::size_t{16}, std::size_t{23}, s.size() + 16}) {
      std::string copied;
      EXPECT_EQ(copy_with(s, utf8::copy_plain, room, copied), want) << testing::PrintToString(s) << room;
      EXPECT_EQ(copied, s.substr(0, want.stop)) << testing::PrintToString(s) << room;
      EXPECT_EQ(copy_with(s, utf8::copy_plain_portable, room, copied), want) << testing::PrintToString(s) << room;
      EXPECT_EQ(copied, s.substr(0, want.stop)) << testing::PrintToString(s) << room;
    }
  }
}

// The state carries from one call to the next, as it does across a string's escapes.
TEST(Utf8Scan, StateCarriesAcrossCalls) {
  const std::string text = std::string(15, 'a') + "\xe2\x82\xac" + std::string(20, 'b');
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    std::uint64_t state = utf8::kAccept;
    const char* p = utf8::scan_plain(text.data(), text.data() + cut, state);
    EXPECT_EQ(p, text.data() + cut);
    p = utf8::scan_plain(p, text.data() + text.size(), state);
    EXPECT_EQ(p, text.data() + text.size());
    EXPECT_TRUE(utf8::accepted(state)) << cut;
  }
}

TEST(Utf8Valid, MatchesTheByteWiseStateMachine) {
  for (const char* seq : kSequences) {
    for (std::size_t offset = 0; offset <= 33; ++offset) {
      const std::string s = std::string(offset, 'a') + seq + std::string(offset % 5, 'z');
      const bool want = utf8::accepted(utf8::run(utf8::kAccept, s.data(), s.data() + s.size()));
      EXPECT_EQ(utf8::valid(s), want) << testing::PrintToString(s);
      EXPECT_EQ(is_valid_utf8(s), want);
    }
  }
}

// Through the reader: a bad sequence anywhere in a string, around escapes or a block
// boundary, fails after the closing quote; other string errors come first.
TEST(Utf8Scan, ReaderReportsBadSequencesAtTheClosingQuote) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const Case cases[] = {
      {"\"" + std::string(14, 'a') + "\xe2\x82\xac\"", ""},
      {"\"" + std::string(14, 'a') + "\xe2\x82\"", "invalid unicode code point at line 1 column 18"},
      {"\"\xc3\\n\xa9\"", "invalid unicode code point at line 1 column 6"},
      {"\"\xc3\xa9\\n\xe2\x82\xac" + std::string(20, 'x') + "\"", ""},
      {"{\"" + std::string(15, 'k') + "\xed\xa0\x80\":1}", "invalid unicode code point at line 1 column 21"},
      {"[\"\xff\\q\"]", "invalid escape at line 1 column 5"},
      {"\"\xff\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff", "EOF while parsing a string at line 1 column 2"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << testing::PrintToString(c.text);
    } else {
      ASSERT_FALSE(r.ok()) << testing::PrintToString(c.text);
      EXPECT_EQ(r.error().display(), c.error) << testing::PrintToString(c.text);
    }
  }
}

}  // namespace
}  // namespace tarmel::json

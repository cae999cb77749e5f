/*
 * Tests the search protocol: result-page addresses for each engine, engine names as a user types
 * them, and Unicode white-space trimming including ill-formed bytes. It also tests converting a
 * SearchRequest into a ReadRequest, and reading and writing SearchRequest and
 * BrowserOperationOptions as JSON. The JSON cases feed input text through via_value and compare
 * the result with the compact text written back, or with "error: " and the message when reading
 * fails.
 */
#include "protocol/search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "protocol/operation.hpp"
#include "testing/record_cases.hpp"

namespace tarmel::protocol {
namespace {

using tarmel::testing::via_value;

using Case = tarmel::testing::TextCase;

// Each engine's address is its fixed prefix followed by the query, encoded one byte at a time.
TEST(SearchUrl, EncodesTheQueryByteByByte) {
  struct UrlCase {
    SearchEngine engine;
    std::string_view query;
    const char* url;
  };
  // Covers every engine: a space goes to '+', a literal '+' to %2B, and multi-byte UTF-8 is
  // encoded byte by byte. The four punctuation bytes are kept as they are, and an empty query
  // leaves the address ending in the key's '='.
  const UrlCase cases[] = {
      {SearchEngine::Google, "news", "https://www.google.com/search?q=news"},
      {SearchEngine::Google, "a b&c", "https://www.google.com/search?q=a+b%26c"},
      {SearchEngine::Bing, "caf\xC3\xA9", "https://www.bing.com/search?q=caf%C3%A9"},
      {SearchEngine::Bing, "1+1", "https://www.bing.com/search?q=1%2B1"},
      {SearchEngine::DuckDuckGo, "x_y-z.*", "https://duckduckgo.com/?q=x_y-z.*"},
      {SearchEngine::DuckDuckGo, "q", "https://duckduckgo.com/?q=q"},
      {SearchEngine::Baidu, "~/a\tb", "https://www.baidu.com/s?wd=%7E%2Fa%09b"},
      {SearchEngine::Baidu, "q", "https://www.baidu.com/s?wd=q"},
      {SearchEngine::Sogou, "\xE4\xB8\xAD \xF0\x9F\x98\x80", "https://www.sogou.com/web?query=%E4%B8%AD+%F0%9F%98%80"},
      {SearchEngine::Sogou, "", "https://www.sogou.com/web?query="},
      {SearchEngine::Google, "\"%'#?=", "https://www.google.com/search?q=%22%25%27%23%3F%3D"},
  };
  for (const auto& c : cases) EXPECT_EQ(search_url(c.engine, c.query), c.url) << c.query;
}

TEST(SearchEngineFromStr, TrimsLowerCasesAsciiAndAcceptsDdg) {
  struct FromCase {
    std::string_view text;
    std::optional<SearchEngine> engine;
    const char* error;
  };
  // Every rejection message ends the same way; each case gives only the part up to and including
  // the echoed name.
  const char* const tail = "', expected google, bing, duckduckgo, baidu, or sogou";
  // The echoed name is trimmed and lower-cased, so " Other " reports 'other', while "go ogle"
  // keeps its inner space and fails.
  const FromCase cases[] = {
      {"  DDG ", SearchEngine::DuckDuckGo, nullptr},
      {"Bing", SearchEngine::Bing, nullptr},
      {"duckduckgo", SearchEngine::DuckDuckGo, nullptr},
      {"BaIdU", SearchEngine::Baidu, nullptr},
      {"sogou\n", SearchEngine::Sogou, nullptr},
      // U+00A0 and U+3000 are white space too.
      {"\xC2\xA0google\xE3\x80\x80", SearchEngine::Google, nullptr},
      {"", std::nullopt, "unsupported search engine '"},
      {" Other ", std::nullopt, "unsupported search engine 'other"},
      {"go ogle", std::nullopt, "unsupported search engine 'go ogle"},
      // Only ASCII letters are lower-cased.
      {"\xC3\x84" "Bing", std::nullopt, "unsupported search engine '\xC3\x84" "bing"},
  };
  for (const auto& c : cases) {
    auto r = search_engine_from_str(c.text);
    // A case with an engine expects success; a case without one expects failure with the exact
    // message.
    if (c.engine) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.engine) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().display(), std::string(c.error) + tail) << c.text;
    }
  }
}

// Trimming works on whole code points at both ends and leaves inner white space alone; an input of
// only white space trims to empty.
TEST(TrimUnicodeSpace, RemovesOnlyWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_space(" \t\r\n\v\f"), "");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x83 a b \xE2\x80\xA8"), "a b");  // em space, line separator
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");   // zero width space is not white space
  EXPECT_EQ(trim_unicode_space("a\xC3\xA9"), "a\xC3\xA9");
  EXPECT_EQ(trim_unicode_space("\xFF "), "\xFF");  // a stray byte ends trimming
}

// Only well-formed white space is trimmed: an overlong form of a space, or a lead
// byte past F4, decodes to nothing and ends trimming like any stray byte.
TEST(TrimUnicodeSpace, IllFormedSpaceIsNotTrimmed) {
  for (std::string_view bad : {"\xC0\xA0", "\xE0\x80\xA0", "\xF0\x80\x80\xA0", "\xF8\x80\x80\xA0", "\xC0\x89"}) {
    // The bad bytes sit at both ends, so both the forward and the backward trimming loops are
    // tried.
    const std::string text = std::string(bad) + "google" + std::string(bad);
    EXPECT_EQ(trim_unicode_space(text), text) << ::testing::PrintToString(text);
    // Since trimming leaves the bad bytes in place, the name cannot match any engine.
    EXPECT_FALSE(search_engine_from_str(text).ok()) << ::testing::PrintToString(text);
  }
}

TEST(SearchRequest, ToReadRequestBuildsTheResultPageRead) {
  SearchRequest only;
  only.query = "news";
  read::ReadRequest r = only.to_read_request();
  // Unset options are left out when written, so only the url appears, and the unset engine gives
  // Google's address.
  EXPECT_EQ(json::to_compact(r), R"({"url":"https://www.google.com/search?q=news"})");

  SearchRequest full;
  full.query = "a b";
  full.engine = SearchEngine::Baidu;
  full.screens = 3;
  full.timeout_ms = 9000;
  full.reuse_tab = false;
  full.format = read::ReadFormat::Chunks;
  full.operation = BrowserOperationOptions{};
  full.operation->window_mode = WindowMode::Foreground;
  // Kept to show that to_read_request leaves the search it converts as it was.
  const SearchRequest before = full;
  // Each set option is copied to the read under the same key; the query becomes part of the Baidu
  // address, with its space as '+'.
  EXPECT_EQ(json::to_compact(full.to_read_request()),
            R"({"url":"https://www.baidu.com/s?wd=a+b","screens":3,"timeoutMs":9000,"reuseTab":false,)"
            R"("format":"chunks","operation":{"windowMode":"foreground"}})");
  EXPECT_EQ(full, before);
}

TEST(SearchRequest, ReadsAndWritesItsKeys) {
  // Null for an optional reads as unset, and unset keys are left out of the output. Keys may come
  // in any order and are written in declaration order, and key names are case-sensitive. Arrays
  // are read by position and may be six or seven long, since operation may be left out. An engine
  // may also be a map with a single key. "ddg" is refused here because the JSON form takes only
  // the five names. timeoutMs is u64, so 4294967296 passes where it fails for screens; a float
  // such as 3.0 never reads as an integer.
  const Case cases[] = {
      {R"({"query":"q","engine":null,"operation":null})", R"({"query":"q"})"},
      {R"({"operation":{},"format":"json","reuseTab":true,"timeoutMs":5,"screens":2,"engine":"sogou","query":""})",
       R"({"query":"","engine":"sogou","screens":2,"timeoutMs":5,"reuseTab":true,"format":"json","operation":{}})"},
      {R"({"query":"q","engine":{"bing":null}})", R"({"query":"q","engine":"bing"})"},
      {R"(["q",null,null,null,null,null])", R"({"query":"q"})"},
      {R"(["q","bing",1,2,false,"text",["id"]])",
       R"({"query":"q","engine":"bing","screens":1,"timeoutMs":2,"reuseTab":false,"format":"text",)"
       R"("operation":{"operationId":"id"}})"},
      {R"({})", "error: missing field `query`"},
      {R"({"Query":"q"})", "error: missing field `query`"},
      {R"({"query":null})", "error: invalid type: null, expected a string"},
      {R"({"query":"q","engine":"ddg"})",
       "error: unknown variant `ddg`, expected one of `google`, `bing`, `duckduckgo`, `baidu`, `sogou`"},
      {R"({"query":"q","engine":"Google"})",
       "error: unknown variant `Google`, expected one of `google`, `bing`, `duckduckgo`, `baidu`, `sogou`"},
      {R"({"query":"q","engine":7})", "error: invalid type: integer `7`, expected string or map"},
      {R"({"query":"q","engine":{"bing":null,"baidu":null}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"query":"q","format":"compact"})",
       "error: unknown variant `compact`, expected one of `text`, `chunks`, `json`"},
      {R"({"query":"q","screens":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"query":"q","screens":3.0})", "error: invalid type: floating point `3.0`, expected u32"},
      {R"({"query":"q","timeoutMs":4294967296})", R"({"query":"q","timeoutMs":4294967296})"},
      {R"({"query":"q","reuseTab":"true"})", R"(error: invalid type: string "true", expected a boolean)"},
      // Members meet in key order on a value: engine fails before screens.
      {R"({"screens":"x","engine":1,"query":"q"})", "error: invalid type: integer `1`, expected string or map"},
      {R"(["q"])", "error: invalid length 1, expected struct SearchRequest with 7 elements"},
      {R"(["q",null,null,null,null])", "error: invalid length 5, expected struct SearchRequest with 7 elements"},
      {R"(["q",null,null,null,null,null,null,null])", "error: invalid length 8, expected fewer elements in array"},
      {R"("q")", R"(error: invalid type: string "q", expected struct SearchRequest)"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<SearchRequest>(c.input), c.expected) << c.input;
}

TEST(BrowserOperationOptions, ReadsAndWritesItsKeys) {
  // Arrays fill the five options by position and may be shorter, but six elements fail. Variant
  // names are lower case and case-sensitive, and the single-key map form of surface needs a unit
  // value.
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "{}"},
      {R"({"windowMode":"foreground"})", R"({"windowMode":"foreground"})"},
      {R"({"idempotencyKey":"k","surface":"borrowed","windowMode":"background","targetId":"t","operationId":"o"})",
       R"({"operationId":"o","targetId":"t","windowMode":"background","surface":"borrowed","idempotencyKey":"k"})"},
      {R"(["o",null,"background"])", R"({"operationId":"o","windowMode":"background"})"},
      {R"(["o","t","foreground","owned","k"])",
       R"({"operationId":"o","targetId":"t","windowMode":"foreground","surface":"owned","idempotencyKey":"k"})"},
      {R"([null,null,null,null,null,null])", "error: invalid length 6, expected fewer elements in array"},
      {R"({"windowMode":"Background"})", "error: unknown variant `Background`, expected `background` or `foreground`"},
      {R"({"windowMode":"back"})", "error: unknown variant `back`, expected `background` or `foreground`"},
      {R"({"surface":"mine"})", "error: unknown variant `mine`, expected `owned` or `borrowed`"},
      {R"({"surface":{"owned":1}})", "error: invalid type: integer `1`, expected unit"},
      {R"({"surface":{}})", "error: invalid value: map, expected map with a single key"},
      {R"({"operationId":5})", "error: invalid type: integer `5`, expected a string"},
      {"null", "error: invalid type: null, expected struct BrowserOperationOptions"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<BrowserOperationOptions>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace tarmel::protocol

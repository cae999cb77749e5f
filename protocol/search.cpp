/*
 * Turns a search into a browser read of an engine's result page. search_engine_from_str maps a
 * typed engine name to SearchEngine after trimming Unicode white space and lower-casing ASCII
 * letters. search_url indexes kEndpoints by that enum and percent-encodes the query byte by byte
 * after the engine's query key. SearchRequest::to_read_request puts that address into a
 * ReadRequest along with the request's other options.
 */
#include "protocol/search.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace tarmel::protocol {

namespace {

// Endpoint settings: the public web search host of each engine, in engine order.
constexpr std::string_view kGoogleHost = "www.google.com";
constexpr std::string_view kBingHost = "www.bing.com";
constexpr std::string_view kDuckDuckGoHost = "duckduckgo.com";
constexpr std::string_view kBaiduHost = "www.baidu.com";
constexpr std::string_view kSogouHost = "www.sogou.com";

struct EngineEndpoint {
  std::string_view host;
  std::string_view path_and_key;  // ends with the query key and '='
};

// Indexed by the SearchEngine value, so the entries must stay in the enum's order: Google, Bing,
// DuckDuckGo, Baidu, Sogou.
constexpr EngineEndpoint kEndpoints[] = {
    {kGoogleHost, "/search?q="}, {kBingHost, "/search?q="}, {kDuckDuckGoHost, "/?q="},
    {kBaiduHost, "/s?wd="},      {kSogouHost, "/web?query="},
};

// These bytes are copied into the query unencoded; in search_url a space becomes '+' and every
// other byte becomes %XX.
bool kept_as_is(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

// The code point that starts at s[i] and its length: 0 and 1 for an ill-formed byte,
// which is never white space, so trimming stops there.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const base::utf8::Decoded d = base::utf8::decode(s, i);
  if (d.length == 0) return {0, 1};
  return {d.cp, d.length};
}

using base::utf8::is_white_space;

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, n] = decode_at(text, begin);
    if (!is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    auto [cp, n] = decode_at(text, start);
    // If the code point decoded at start does not end exactly at end, the tail is ill-formed and
    // trimming stops. For "\xFF " the space is trimmed, then 0xFF decodes as 0 with length 1,
    // which is not white space.
    if (start + n != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

json::Result<SearchEngine> search_engine_from_str(std::string_view text) {
  // Only ASCII A to Z are lower-cased, so non-ASCII letters never match; the error repeats the
  // trimmed, lower-cased name.
  std::string name(trim_unicode_space(text));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (name == "google") return SearchEngine::Google;
  if (name == "bing") return SearchEngine::Bing;
  if (name == "duckduckgo" || name == "ddg") return SearchEngine::DuckDuckGo;
  if (name == "baidu") return SearchEngine::Baidu;
  if (name == "sogou") return SearchEngine::Sogou;
  return json::JsonError("unsupported search engine '" + name + "', expected google, bing, duckduckgo, baidu, or sogou");
}

std::string search_url(SearchEngine engine, std::string_view query) {
  constexpr const char* kHex = base::kHexUpper;
  const EngineEndpoint& e = kEndpoints[static_cast<std::size_t>(engine)];
  std::string url = "https://";
  url += e.host;
  url += e.path_and_key;
  for (char ch : query) {
    const auto c = static_cast<unsigned char>(ch);
    if (kept_as_is(c)) {
      url.push_back(ch);
    } else if (c == ' ') {
      url.push_back('+');
    } else {
      url.push_back('%');
      // High nibble first, in upper-case hex: byte 0xC3 gives "%C3" and '&' gives "%26".
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0x0F]);
    }
  }
  return url;
}

read::ReadRequest SearchRequest::to_read_request() const {
  read::ReadRequest r;
  // An unset engine reads Google's result page; the other options pass through unchanged.
  r.url = search_url(engine.value_or(SearchEngine::Google), query);
  r.screens = screens;
  r.timeout_ms = timeout_ms;
  r.reuse_tab = reuse_tab;
  r.format = format;
  r.operation = operation;
  return r;
}

}  // namespace tarmel::protocol

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::SearchRequest);
}  // namespace tarmel::json

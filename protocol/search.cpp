#include "protocol/search.hpp"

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

constexpr EngineEndpoint kEndpoints[] = {
    {kGoogleHost, "/search?q="}, {kBingHost, "/search?q="}, {kDuckDuckGoHost, "/?q="},
    {kBaiduHost, "/s?wd="},      {kSogouHost, "/web?query="},
};

bool kept_as_is(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

// Decodes the code point that starts at s[i] (0 when the bytes are not valid UTF-8,
// which is never white space) and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1};
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (n == 0 || i + n > s.size()) return {0, 1};
  char32_t cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return {cp, n};
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, n] = decode_at(text, begin);
    if (!is_unicode_space(cp)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    auto [cp, n] = decode_at(text, start);
    if (start + n != end || !is_unicode_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

json::Result<SearchEngine> search_engine_from_str(std::string_view text) {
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
  static constexpr char kHex[] = "0123456789ABCDEF";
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
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0x0F]);
    }
  }
  return url;
}

read::ReadRequest SearchRequest::to_read_request() const {
  read::ReadRequest r;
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

#pragma once

// Search engines, their result-page addresses and the search request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "protocol/operation.hpp"
#include "protocol/read/requests.hpp"

namespace tarmel::protocol {

enum class SearchEngine : std::uint8_t { Google, Bing, DuckDuckGo, Baidu, Sogou };

// The JSON form takes exactly the five names; the short name "ddg" is only for
// search_engine_from_str.
constexpr auto json_description(json::tag<SearchEngine>) {
  return json::enumeration<SearchEngine>("SearchEngine", "google", "bing", "duckduckgo", "baidu", "sogou");
}

// An engine name as a user or an agent types it: trimmed, ASCII letters lower-cased,
// "ddg" for duckduckgo. The error's message is the text to report.
json::Result<SearchEngine> search_engine_from_str(std::string_view text);

// The engine's result-page address for the query.
std::string search_url(SearchEngine engine, std::string_view query);

// A search to run in the user's browser; it reaches the browser as a read of the
// engine's result page.
struct SearchRequest {
  std::string query;
  // Unset means google.
  std::optional<SearchEngine> engine;
  std::optional<std::uint32_t> screens;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<bool> reuse_tab;
  std::optional<read::ReadFormat> format;
  std::optional<BrowserOperationOptions> operation;

  read::ReadRequest to_read_request() const;

  friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

constexpr auto json_description(json::tag<SearchRequest>) {
  using json::key;
  using R = SearchRequest;
  return json::record<R>("SearchRequest", key("query", &R::query), key("engine", &R::engine),
                         key("screens", &R::screens), key("timeoutMs", &R::timeout_ms),
                         key("reuseTab", &R::reuse_tab), key("format", &R::format),
                         key("operation", &R::operation, json::may_be_left_out));
}

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tarmel::protocol

// Built once, in search.cpp.
namespace tarmel::json {
TARMEL_JSON_CODEC(extern, protocol::SearchRequest);
}  // namespace tarmel::json

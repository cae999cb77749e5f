#pragma once

// web_get_search_suggestions: the phrases a search box suggests for seed keywords,
// from the public autocomplete endpoints of Google or of an Amazon store, one request
// per keyword and at most five at a time, returned in keyword order. One failing
// keyword does not fail the call. The HTTP stack is loaded on the first call.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "json/value.hpp"
#include "mcp-server/front/args.hpp"

namespace tarmel::mcp {

inline constexpr std::size_t kMaxSuggestionKeywords = 20;
inline constexpr std::size_t kMaxSuggestionRequestsInFlight = 5;

// The endpoints. Tests reach them through a proxy (HTTPS_PROXY) that routes these
// names to loopback servers.
inline constexpr std::string_view kGoogleSuggestHost = "suggestqueries.google.com";
inline constexpr std::string_view kAmazonCompletionHostA = "completion.amazon.com";
inline constexpr std::string_view kAmazonCompletionHostB = "completion.amazon.co.uk";
inline constexpr std::string_view kAmazonCompletionHostC = "completion.amazon.co.jp";

struct Marketplace {
  std::string_view market_code;
  std::string_view completion_host;
  std::string_view marketplace_id;
  std::string_view locale;
  std::string_view google_country;
  std::string_view google_language;
};

// Errors of these steps are texts; the call answers them as INVALID_PARAMS.
using SuggestResult = json::Result<json::JsonValue, std::string>;

// "US" when unset; trimmed, upper-cased, "GB" read as "UK".
json::Result<Marketplace, std::string> resolve_marketplace(const std::optional<std::string>& marketplace);

// Trimmed, blanks dropped, order and repeats kept; 1 to 20 left.
json::Result<std::vector<std::string>, std::string> validate_keywords(const std::vector<std::string>& keywords);

// ASCII letters, digits and "-._~" as they are, a space as %20, every other byte %XX.
std::string url_encode(std::string_view text);

std::string google_request_url(std::string_view keyword, const Marketplace& market,
                               const std::optional<std::string>& language);
std::string amazon_request_url(std::string_view keyword, const Marketplace& market);

// Lists of {value} (Google) or {value, category?} (Amazon) objects.
json::Result<json::JsonArray, std::string> parse_google_suggestions(std::string_view body);
json::Result<json::JsonArray, std::string> parse_amazon_suggestions(std::string_view body);

// One keyword's outcome: its suggestions or why there are none.
struct KeywordOutcome {
  std::string keyword;
  json::Result<json::JsonArray, std::string> suggestions;
};

// The tool result over the outcomes in keyword order; an error only when no keyword
// was expanded.
json::JsonValue build_outcome(std::string_view engine, std::string_view market_code,
                              std::vector<KeywordOutcome> outcomes);

// The whole tool: a tool result, or the text of a call-level failure.
SuggestResult fetch_search_suggestions(const SuggestionsArgs& args);

}  // namespace tarmel::mcp

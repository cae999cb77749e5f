/*
 * Fetches search-term suggestions for a list of keywords from the "google" or "amazon" engine.
 * fetch_search_suggestions validates the engine, marketplace and keywords in that order, and
 * returns the first error as a string. It then runs up to kMaxSuggestionRequestsInFlight worker
 * threads sharing one HTTP client. Each keyword gets a URL built for its engine and its parsed
 * reply is stored at the keyword's index. build_outcome turns the per-keyword outcomes into an MCP
 * result via mcp_content, with a failure per keyword reported in place and not failing the call.
 */
#include "mcp-server/tools/suggestions.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/hex.hpp"
#include "http/client.hpp"
#include "json/reader.hpp"
#include "mcp-server/tools/limits.hpp"
#include "mcp-server/tools/shaping.hpp"
#include "platform/text.hpp"
#include "protocol/search.hpp"

namespace tarmel::mcp {

namespace {

using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

constexpr std::string_view A = kAmazonCompletionHostA, B = kAmazonCompletionHostB, C = kAmazonCompletionHostC;

// resolve_marketplace scans these entries in order by market_code, and also lists their codes in
// this order in its error. The completion host of each entry is where amazon_request_url sends
// requests.
constexpr std::array<Marketplace, 15> kMarketplaces = {{
    {"US", A, "ATVPDKIKX0DER", "en_US", "us", "en"},
    {"CA", A, "A2EUQ1WTGCTBG2", "en_CA", "ca", "en"},
    {"MX", A, "A1AM78C64UM0Y8", "es_MX", "mx", "es"},
    {"BR", A, "A2Q3Y263D00KWC", "pt_BR", "br", "pt"},
    {"UK", B, "A1F83G8C2ARO7P", "en_GB", "uk", "en"},
    {"DE", B, "A1PA6795UKMFR9", "de_DE", "de", "de"},
    {"FR", B, "A13V1IB3VIYZZH", "fr_FR", "fr", "fr"},
    {"IT", B, "APJ6JRA9NG5V4", "it_IT", "it", "it"},
    {"ES", B, "A1RKKUPIHCS9HS", "es_ES", "es", "es"},
    {"NL", B, "A1805IZSGTT6HS", "nl_NL", "nl", "nl"},
    {"SE", B, "A2NODRKZP88ZB9", "sv_SE", "se", "sv"},
    {"PL", B, "A1C3SOZRARQ6R3", "pl_PL", "pl", "pl"},
    {"IN", B, "A21TJRUUN4KGV", "en_IN", "in", "en"},
    {"JP", C, "A1VC38T7YXB528", "ja_JP", "jp", "ja"},
    {"AU", C, "A39IBJ37TRP1C6", "en_AU", "au", "en"},
}};

constexpr Limit kRequestTimeout{1000, 30000, 10000};
// Sent as the user-agent header on every suggestion request.
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 "
    "Safari/537.36";

enum class Engine { Google, Amazon };

// The store's endpoint expects a session id of this shape; any digits serve.
std::string synthetic_session_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  const auto n = static_cast<unsigned long long>(ns < 0 ? 0 : ns);
  char out[32];
  std::snprintf(out, sizeof out, "%03llu-%07llu-%07llu", n % 1000, (n / 1000) % 10000000ULL,
                (n / 10000000000ULL) % 10000000ULL);
  return out;
}

json::Result<JsonArray, std::string> fetch_one(const http::Client& client, Engine engine, std::string_view keyword,
                                               const Marketplace& market, const std::optional<std::string>& language) {
  http::Request request;
  request.url =
      engine == Engine::Google ? google_request_url(keyword, market, language) : amazon_request_url(keyword, market);
  request.headers.push_back({"user-agent", std::string(kUserAgent)});
  auto response = client.send(request);
  // An error with a nonzero status means the response head already arrived, so the failure
  // happened while reading the body.
  if (!response) {
    // A failure after the reply's head came is one of reading its body.
    if (response.error().status != 0) return "response body read failed: " + response.error().message;
    return "request failed: " + response.error().message;
  }
  // For a non-2xx status, the known phrase for the status is used, or else the server's own
  // reason. With neither, only the number remains, e.g. "suggest endpoint returned HTTP 599".
  if (response->status < 200 || response->status > 299) {
    std::string reason(http::reason_phrase(response->status));
    if (reason.empty()) reason = response->reason;
    return "suggest endpoint returned HTTP " + std::to_string(response->status) + (reason.empty() ? "" : " " + reason);
  }
  const std::string body = platform::lossy_utf8(response->body);
  return engine == Engine::Google ? parse_google_suggestions(body) : parse_amazon_suggestions(body);
}

// Only ASCII letters change. Other bytes, including UTF-8 sequences, pass through as they are.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

// An absent marketplace means "US". The value is trimmed and upper-cased, and "GB" is accepted as
// an alias, so " gb " resolves to the UK entry. A blank value matches nothing and returns the
// error listing every known code.
json::Result<Marketplace, std::string> resolve_marketplace(const std::optional<std::string>& marketplace) {
  std::string code = upper_ascii(protocol::trim_unicode_space(marketplace ? std::string_view(*marketplace) : "US"));
  if (code == "GB") code = "UK";
  for (const Marketplace& m : kMarketplaces)
    if (m.market_code == code) return m;
  std::string known;
  for (const Marketplace& m : kMarketplaces) {
    if (!known.empty()) known += ", ";
    known += m.market_code;
  }
  return "unsupported marketplace: " + code + " (known: " + known + ")";
}

// Keeps the trimmed form of every keyword that is not blank and keeps duplicates. For example {" a
// ", "", "b"} becomes {"a", "b"}. The per-call maximum is checked after blanks are dropped.
json::Result<std::vector<std::string>, std::string> validate_keywords(const std::vector<std::string>& keywords) {
  std::vector<std::string> kept;
  for (const std::string& k : keywords) {
    const std::string_view trimmed = protocol::trim_unicode_space(k);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  if (kept.empty()) return std::string("keywords must contain at least one non-empty keyword");
  if (kept.size() > kMaxSuggestionKeywords)
    return "too many keywords: " + std::to_string(kept.size()) + " (maximum " + std::to_string(kMaxSuggestionKeywords) +
           " per call)";
  return kept;
}

// Unreserved characters are kept and a space becomes "%20", not "+". Every other byte, including
// each byte of a multibyte UTF-8 character, becomes "%" plus two uppercase hex digits. Reserving
// three times the length covers the worst case.
std::string url_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += "%20";
    } else {
      out += '%';
      out += tarmel::base::kHexUpper[c >> 4];
      out += tarmel::base::kHexUpper[c & 0xF];
    }
  }
  return out;
}

std::string google_request_url(std::string_view keyword, const Marketplace& market,
                               const std::optional<std::string>& language) {
  // The language is a query value like any other: encoded, so it cannot add keys.
  const std::string hl = language ? url_encode(*language) : std::string(market.google_language);
  return "https://" + std::string(kGoogleSuggestHost) + "/complete/search?client=firefox&ie=utf-8&oe=utf-8&hl=" + hl +
         "&gl=" + std::string(market.google_country) + "&q=" + url_encode(keyword);
}

// Each call generates a new synthetic session id, so two URLs for the same keyword differ.
std::string amazon_request_url(std::string_view keyword, const Marketplace& market) {
  return "https://" + std::string(market.completion_host) +
         "/api/2017/suggestions?session-id=" + synthetic_session_id() +
         "&page-type=Gateway&site-variant=desktop&client-info=amazon-search-ui&alias=aps&event=onKeyPress&limit=11"
         "&suggestion-type=KEYWORD&lop=" +
         std::string(market.locale) + "&mid=" + std::string(market.marketplace_id) + "&prefix=" + url_encode(keyword);
}

// Expects a top-level array whose second element is an array. Entries that are not text are
// skipped, so ["q",["a",1,"b"]] yields [{"value":"a"},{"value":"b"}].
json::Result<JsonArray, std::string> parse_google_suggestions(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return "google suggest parse: " + parsed.error().display();
  if (!parsed->is_array() || parsed->as_array().size() < 2 || !parsed->as_array()[1].is_array())
    return std::string("google suggest response missing suggestion array");
  JsonArray out;
  for (const JsonValue& item : parsed->as_array()[1].as_array()) {
    if (!item.is_string()) continue;
    JsonObject o;
    o.set("value", item);
    out.push_back(JsonValue(std::move(o)));
  }
  return out;
}

// Items without a text value are skipped. A category is added only when the first categories entry
// has a text name, and later entries are never consulted.
json::Result<JsonArray, std::string> parse_amazon_suggestions(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return "amazon suggest parse: " + parsed.error().display();
  const JsonValue* suggestions = parsed->find("suggestions");
  if (!suggestions || !suggestions->is_array()) return std::string("amazon suggest response missing suggestions array");
  JsonArray out;
  for (const JsonValue& item : suggestions->as_array()) {
    const JsonValue* value = item.find("value");
    if (!value || !value->is_string()) continue;
    JsonObject o;
    o.set("value", *value);
    if (const JsonValue* categories = item.find("categories");
        categories && categories->is_array() && !categories->as_array().empty())
      if (const JsonValue* name = categories->as_array()[0].find("name"); name && name->is_string())
        o.set("category", *name);
    out.push_back(JsonValue(std::move(o)));
  }
  return out;
}

// A keyword counts as expanded when its fetch succeeded, even with zero suggestions. A failed
// keyword gets an empty suggestions array plus its error. The result is an error only when no
// keyword expanded. For example, 2 of 3 gives "google suggestions (US): 2/3 keywords expanded"
// with isError false.
JsonValue build_outcome(std::string_view engine, std::string_view market_code, std::vector<KeywordOutcome> outcomes) {
  std::size_t expanded = 0;
  const std::size_t total = outcomes.size();
  JsonArray results;
  results.reserve(total);
  for (KeywordOutcome& outcome : outcomes) {
    JsonObject o;
    o.set("keyword", JsonValue(outcome.keyword));
    if (outcome.suggestions) {
      ++expanded;
      o.set("suggestions", JsonValue(std::move(*outcome.suggestions)));
    } else {
      o.set("suggestions", JsonValue::array());
      o.set("error", JsonValue(outcome.suggestions.error()));
    }
    results.push_back(JsonValue(std::move(o)));
  }
  JsonObject payload;
  payload.set("engine", JsonValue(engine));
  payload.set("marketplace", JsonValue(market_code));
  payload.set("results", JsonValue(std::move(results)));
  std::string text = std::string(engine) + " suggestions (" + std::string(market_code) +
                     "): " + std::to_string(expanded) + "/" + std::to_string(total) + " keywords expanded";
  return mcp_content(JsonValue(std::move(payload)), std::move(text), expanded == 0);
}

SuggestResult fetch_search_suggestions(const SuggestionsArgs& args) {
  Engine engine;
  // Engine names are matched exactly and case-sensitively, and the caller's string is later reused
  // as the engine label.
  if (args.engine == "google")
    engine = Engine::Google;
  else if (args.engine == "amazon")
    engine = Engine::Amazon;
  else
    return "unsupported engine: " + args.engine + " (expected \"google\" or \"amazon\")";
  auto market = resolve_marketplace(args.marketplace);
  if (!market) return market.take_error();
  auto keywords = validate_keywords(args.keywords);
  if (!keywords) return keywords.take_error();

  http::ClientOptions options;
  options.timeout = std::chrono::milliseconds(kRequestTimeout.apply(args.timeout_ms));
  const http::Client client(options);

  // Five workers take the keywords in order, so at most five requests are out at
  // once; each outcome lands at its keyword's index.
  const std::size_t n = keywords->size();
  // One optional slot per keyword. A slot stays empty only if its fetch threw, and in that case
  // the call returns before the slots are read.
  std::vector<std::optional<json::Result<JsonArray, std::string>>> outcomes(n);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> lost{false};
  std::string lost_reason;
  std::mutex lost_mutex;
  const auto work = [&] {
    // fetch_add hands out each index exactly once across workers. The counter runs past n by one
    // for each worker, and those extra values are never used.
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        outcomes[i] = fetch_one(client, engine, (*keywords)[i], *market, args.language);
      } catch (const std::exception& e) {
        std::lock_guard lock(lost_mutex);
        // Only the first exception's message is kept. The mutex orders that write against other
        // failing workers.
        if (!lost.exchange(true)) lost_reason = e.what();
      }
    }
  };
  std::vector<std::thread> workers;
  // The worker count is the smaller of the keyword count and the in-flight limit, so one keyword
  // starts one thread.
  const std::size_t count = n < kMaxSuggestionRequestsInFlight ? n : kMaxSuggestionRequestsInFlight;
  workers.reserve(count);
  for (std::size_t w = 0; w < count; ++w) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer workers; the ones there take every keyword
    }
  }
  // If no thread could be started, the calling thread does all the work itself.
  if (workers.empty()) work();
  // Every worker is joined before outcomes or lost are read, so all slot writes are complete by
  // then.
  for (std::thread& t : workers) t.join();
  // A single thrown exception fails the whole call, and results already fetched are discarded.
  if (lost) return "suggestion task failed: " + lost_reason;

  std::vector<KeywordOutcome> results;
  results.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    results.push_back(KeywordOutcome{std::move((*keywords)[i]), std::move(*outcomes[i])});
  return build_outcome(args.engine, market->market_code, std::move(results));
}

}  // namespace tarmel::mcp

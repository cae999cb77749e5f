// Keyword suggestions against loopback TLS servers that carry the endpoints' real host
// names, reached through the CONNECT proxy and trusted through the test CA.
#include "mcp-server/tools/suggestions.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp-server/tools/test_values.hpp"
#include "platform/process.hpp"
#include "platform/time.hpp"
#include "testing/process_files.hpp"
#include "testing/tls/loopback_peers.hpp"

namespace tarmel::mcp {
namespace {

using test_values::compact;
using namespace std::chrono_literals;
using json::JsonValue;
using testing::tls::LoopbackPeers;
using testing::tls::TlsServer;

// Only the engine and the keywords are set, so the marketplace falls back to "US" and the language
// to that store's default.
SuggestionsArgs google(std::vector<std::string> keywords) {
  SuggestionsArgs a;
  a.engine = "google";
  a.keywords = std::move(keywords);
  return a;
}

// Reads the summary text, the first element of the result's "content" array.
std::string text_of(const JsonValue& result) {
  return std::string(result.find("content")->as_array()[0].find("text")->as_string());
}

// Before each test, one loopback TLS server answers for the Google host and another for all three
// Amazon hosts, and the environment points the tool at the peers' proxy and CA.
class McpSuggestions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peers are started before serve hands out servers, and the environment is applied only
    // once both servers exist.
    auto started = peers.start();
    ASSERT_TRUE(started.ok()) << started.error();
    auto g = peers.serve({std::string(kGoogleSuggestHost)});
    ASSERT_TRUE(g.ok()) << g.error();
    google_server = *g;
    auto a = peers.serve({std::string(kAmazonCompletionHostA), std::string(kAmazonCompletionHostB),
                          std::string(kAmazonCompletionHostC)});
    ASSERT_TRUE(a.ok()) << a.error();
    amazon_server = *a;
    peers.apply_environment();
  }

  // Answers each keyword with "<q> one", "<q> two" (and a number, which is skipped).
  void answer_google() {
    // Replies in Google's shape [query, [suggestions]]; for q "shoes" that is ["shoes",["shoes
    // one","shoes two",7]].
    google_server->get("/complete/search", [](const httplib::Request& req, httplib::Response& res) {
      const std::string q = req.get_param_value("q");
      res.set_content(R"([")" + q + R"(",[")" + q + R"( one",")" + q + R"( two",7]])", "application/json");
    });
  }

  LoopbackPeers peers;
  // Set in SetUp from serve; null until then.
  TlsServer* google_server = nullptr;
  TlsServer* amazon_server = nullptr;
};

TEST_F(McpSuggestions, GoogleInKeywordOrder) {
  answer_google();
  // " shoes " is trimmed to "shoes", "" and "   " are dropped and the repeat is kept, which leaves
  // three keywords in this order.
  auto r = fetch_search_suggestions(google({" shoes ", "", "   ", "caf\xC3\xA9 au lait", "shoes"}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(compact(*r->find("structuredContent")),
            R"({"engine":"google","marketplace":"US","results":[)"
            R"({"keyword":"shoes","suggestions":[{"value":"shoes one"},{"value":"shoes two"}]},)"
            "{\"keyword\":\"caf\xC3\xA9 au lait\",\"suggestions\":[{\"value\":\"caf\xC3\xA9 au lait one\"},"
            "{\"value\":\"caf\xC3\xA9 au lait two\"}]},"
            R"({"keyword":"shoes","suggestions":[{"value":"shoes one"},{"value":"shoes two"}]}]})");
  EXPECT_EQ(text_of(*r), "google suggestions (US): 3/3 keywords expanded");
  EXPECT_FALSE(r->find("isError")->as_bool());

  std::vector<std::string> targets;
  for (const auto& seen : google_server->requests()) {
    targets.push_back(seen.target);
    EXPECT_EQ(seen.headers.find("user-agent")->second,
              "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/126.0 Safari/537.36");
  }
  // Up to five requests run at once, so arrival order is not keyword order; sorting removes that
  // order here, while the results above must still follow keyword order.
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/complete/search?client=firefox&ie=utf-8&oe=utf-8&hl=en&gl=us&q=caf%C3%A9%20au%20lait",
                         "/complete/search?client=firefox&ie=utf-8&oe=utf-8&hl=en&gl=us&q=shoes",
                         "/complete/search?client=firefox&ie=utf-8&oe=utf-8&hl=en&gl=us&q=shoes",
                     }));
  // Every request went through the proxy to the endpoint's own name.
  for (const std::string& asked : peers.proxy().asked()) EXPECT_EQ(asked, "suggestqueries.google.com:443");
}

// The language goes through url_encode like any other value, so it cannot add a parameter or a
// fragment: '&' becomes %26, '=' %3D and '#' %23.
TEST_F(McpSuggestions, TheLanguageIsEncodedLikeAnyValue) {
  answer_google();
  auto a = google({"x"});
  a.marketplace = " de ";
  a.language = "fr&q=evil#";
  auto r = fetch_search_suggestions(a);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(google_server->requests().size(), 1u);
  EXPECT_EQ(google_server->requests()[0].target,
            "/complete/search?client=firefox&ie=utf-8&oe=utf-8&hl=fr%26q%3Devil%23&gl=de&q=x");
  // " de " is trimmed and upper-cased to "DE", while the gl parameter above carries the country in
  // lower case.
  EXPECT_EQ(r->find("structuredContent")->find("marketplace")->as_string(), "DE");

  // A language that is set but empty replaces the store's default and is sent as an empty hl.
  a.language = "";
  ASSERT_TRUE(fetch_search_suggestions(a).ok());
  // Index 1 is the second call's request, because the server keeps its requests across calls
  // within a test.
  EXPECT_EQ(google_server->requests()[1].target, "/complete/search?client=firefox&ie=utf-8&oe=utf-8&hl=&gl=de&q=x");
}

TEST_F(McpSuggestions, AmazonQueryInTheStoresKeyOrder) {
  // The reply ignores the query and tests the parser: an entry without "value" is skipped, and an
  // empty categories array or a category without "name" adds no category.
  amazon_server->get("/api/2017/suggestions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"suggestions":[{"value":"mug","categories":[{"name":"Kitchen"}]},{"value":"mug set",)"
                    R"("categories":[]},{"categories":[{"name":"x"}]},{"value":"mug rack","categories":[{"id":1}]}]})",
                    "application/json");
  });
  SuggestionsArgs a;
  a.engine = "amazon";
  a.keywords = {"mug & tea"};
  // " gb " is trimmed, upper-cased and read as "UK", which selects the co.uk host and lop=en_GB.
  a.marketplace = " gb ";
  a.language = "fr";  // not used by the store
  auto r = fetch_search_suggestions(a);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(compact(*r->find("structuredContent")),
            R"({"engine":"amazon","marketplace":"UK","results":[{"keyword":"mug & tea","suggestions":[)"
            R"({"category":"Kitchen","value":"mug"},{"value":"mug set"},{"value":"mug rack"}]}]})");
  ASSERT_EQ(amazon_server->requests().size(), 1u);
  const std::string target = amazon_server->requests()[0].target;
  const std::string prefix = "/api/2017/suggestions?session-id=";
  ASSERT_TRUE(target.starts_with(prefix)) << target;
  // DDD-DDDDDDD-DDDDDDD
  const std::string session = target.substr(prefix.size(), 19);
  EXPECT_EQ(session.find_first_not_of("0123456789-"), std::string::npos) << session;
  EXPECT_EQ(session.find('-'), 3u) << session;
  EXPECT_EQ(session.rfind('-'), 11u) << session;
  // Everything after the session id is fixed for a store and a keyword; "mug & tea" is encoded as
  // mug%20%26%20tea.
  EXPECT_EQ(target.substr(prefix.size() + 19),
            "&page-type=Gateway&site-variant=desktop&client-info=amazon-search-ui&alias=aps&event=onKeyPress"
            "&limit=11&suggestion-type=KEYWORD&lop=en_GB&mid=A1F83G8C2ARO7P&prefix=mug%20%26%20tea");
  EXPECT_EQ(peers.proxy().asked(), std::vector<std::string>{"completion.amazon.co.uk:443"});

  a.marketplace = "jp";
  ASSERT_TRUE(fetch_search_suggestions(a).ok());
  a.marketplace = "MX";
  ASSERT_TRUE(fetch_search_suggestions(a).ok());
  // The proxy's list grows across calls: JP goes to the co.jp host and MX to the .com host.
  EXPECT_EQ(peers.proxy().asked(),
            (std::vector<std::string>{"completion.amazon.co.uk:443", "completion.amazon.co.jp:443",
                                      "completion.amazon.com:443"}));
}

TEST_F(McpSuggestions, OneFailingKeywordDoesNotFailTheCall) {
  // Each keyword picks a failure: an HTTP 503, JSON cut short, a second element that is not an
  // array, or a dropped connection; any other keyword gets "<q>!".
  google_server->get("/complete/search", [](const httplib::Request& req, httplib::Response& res) {
    const std::string q = req.get_param_value("q");
    if (q == "bad") {
      res.status = 503;
      res.set_content("busy", "text/plain");
    } else if (q == "garbled") {
      res.set_content("[1,", "application/json");
    } else if (q == "shape") {
      res.set_content(R"(["shape",{"x":1}])", "application/json");
    } else if (q == "drop") {
      TlsServer::drop_connection(req);
    } else {
      res.set_content(R"([")" + q + R"(",[")" + q + R"(!"]])", "application/json");
    }
  });
  auto r = fetch_search_suggestions(google({"good", "bad", "garbled", "shape", "drop", "fine"}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->find("isError")->as_bool());
  EXPECT_EQ(text_of(*r), "google suggestions (US): 2/6 keywords expanded");
  const auto& results = r->find("structuredContent")->find("results")->as_array();
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(compact(results[0]), R"({"keyword":"good","suggestions":[{"value":"good!"}]})");
  EXPECT_EQ(compact(results[1]),
            R"({"error":"suggest endpoint returned HTTP 503 Service Unavailable","keyword":"bad","suggestions":[]})");
  // Only the prefixes of parse and transport errors are checked, because the rest of the text
  // comes from the JSON reader or the HTTP stack.
  EXPECT_EQ(results[2].find("error")->as_string().substr(0, 21), "google suggest parse:");
  EXPECT_EQ(results[3].find("error")->as_string(), "google suggest response missing suggestion array");
  EXPECT_EQ(results[4].find("error")->as_string().substr(0, 16), "request failed: ");
  EXPECT_EQ(compact(results[5]), R"({"keyword":"fine","suggestions":[{"value":"fine!"}]})");

  // Every keyword failed: still the whole payload, marked as an error.
  auto all_bad = fetch_search_suggestions(google({"bad", "bad"}));
  ASSERT_TRUE(all_bad.ok());
  // A call where no keyword was expanded still succeeds at the call level, and only isError marks
  // it.
  EXPECT_TRUE(all_bad->find("isError")->as_bool());
  EXPECT_EQ(text_of(*all_bad), "google suggestions (US): 0/2 keywords expanded");
}

TEST_F(McpSuggestions, ASlowServerCostsOnlyItsKeyword) {
  // hold blocks the "slow" handler until release, so that keyword can only end through the
  // client's timeout.
  google_server->get("/complete/search", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string q = req.get_param_value("q");
    if (q == "slow") google_server->hold();
    res.set_content(R"([")" + q + R"(",["ok"]])", "application/json");
  });
  auto a = google({"slow", "quick"});
  a.timeout_ms = 1;  // raised to the least limit, one second
  const auto start = std::chrono::steady_clock::now();
  auto r = fetch_search_suggestions(a);
  const auto took = std::chrono::steady_clock::now() - start;
  // The held handler is released only after the call has returned, so the call cannot have waited
  // for it.
  google_server->release();
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& results = r->find("structuredContent")->find("results")->as_array();
  EXPECT_TRUE(results[0].find("error")->as_string().starts_with("request failed: ")) << compact(results[0]);
  EXPECT_EQ(compact(results[1]), R"({"keyword":"quick","suggestions":[{"value":"ok"}]})");
  // At least the raised one-second limit passed, and the quick keyword did not wait for the slow
  // one to its end.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 5s);
}

TEST_F(McpSuggestions, NeverMoreThanFiveInFlight) {
  // Every handler holds, so requests pile up unanswered and the limit of five in flight becomes
  // visible.
  google_server->get("/complete/search", [this](const httplib::Request& req, httplib::Response& res) {
    google_server->hold();
    res.set_content(R"([")" + req.get_param_value("q") + R"(",["s"]])", "application/json");
  });
  std::vector<std::string> keywords;
  for (int i = 0; i < 12; ++i) keywords.push_back("k" + std::to_string(i));
  std::optional<SuggestResult> r;
  // The call runs on its own thread because it returns only after all twelve requests are
  // answered, and those answers need the release below from this thread.
  std::thread call([&] { r.emplace(fetch_search_suggestions(google(keywords))); });
  EXPECT_TRUE(google_server->wait_for_in_flight(5, 10s));
  // With five held, a sixth request does not come.
  EXPECT_FALSE(google_server->wait_for_requests(6, 300ms));
  google_server->release();
  call.join();
  ASSERT_TRUE(r && r->ok());
  // The server's peak count shows that five was never exceeded, even after the release while the
  // other seven went through.
  EXPECT_EQ(google_server->max_in_flight(), 5);
  EXPECT_EQ(google_server->request_count(), 12u);
  const auto& results = (**r).find("structuredContent")->find("results")->as_array();
  // Keyword order holds despite the concurrent requests.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(results[i].find("keyword")->as_string(), keywords[i]);
}

// One reply line of a running server; what came within 10 s when the line does not end.
std::string read_line(int fd) {
  // The deadline is fixed once, so the whole line takes at most 10 s however many bytes it has;
  // each poll waits only for the time left.
  const auto deadline = platform::MonotonicClock::now() + std::chrono::seconds(10);
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - platform::MonotonicClock::now());
    pollfd p{fd, POLLIN, 0};
    // A timeout or a poll failure returns whatever part of the line came.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return line;
    char c;
    // Reads one byte at a time so that nothing past the newline is taken from the pipe, and the
    // next reply stays for the next call; end of file also ends the line.
    if (::read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

// The server starts without the HTTP stack and without threads of its own; the first
// suggestion call loads libcurl, and its workers are gone when it has answered.
TEST_F(McpSuggestions, ThroughTheServerTheHttpStackLoadsOnFirstUse) {
  answer_google();
  // The child's environment is built from scratch: a PATH, a configuration directory inside the
  // peers' directory, and the peers' own variables, so that it reaches the loopback servers
  // through the proxy.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TARMEL_WEB_CONFIG_DIR=" + peers.dir()};
  for (const auto& [name, value] : peers.environment()) env.push_back(name + "=" + value);
  auto child = platform::spawn({{std::string(TARMEL_BIN_DIR) + "/tarmel-mcp-server"}, false, env});
  ASSERT_TRUE(child.ok()) << child.error().message;
  const auto send = [&](const std::string& line) {
    const std::string out = line + "\n";
    ASSERT_EQ(::write(child->stdin_fd(), out.data(), out.size()), static_cast<ssize_t>(out.size()));
  };
  send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
  // The initialize reply is awaited before the process is inspected, so the server is running and
  // idle.
  EXPECT_NE(read_line(child->stdout_fd()).find("tarmel_ai_online"), std::string::npos);
  const pid_t pid = child->pid();
  // A file of the server's, or a failed check when it is gone.
  const auto file = [pid](const char* name) {
    auto text = testing::process_file(pid, name);
    EXPECT_TRUE(text.has_value()) << "the server is gone";
    return text.value_or("");
  };
  // Before any tool call the process has no libcurl mapping and a single thread.
  EXPECT_EQ(file("maps").find("libcurl"), std::string::npos);
  EXPECT_NE(file("status").find("Threads:\t1\n"), std::string::npos);

  send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"web_get_search_suggestions",)"
       R"("arguments":{"engine":"google","keywords":["a","b"]}}})");
  const std::string reply = read_line(child->stdout_fd());
  EXPECT_NE(reply.find(R"("text":"google suggestions (US): 2/2 keywords expanded")"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("dispatched":true)"), std::string::npos) << reply;
  // After the reply, libcurl is mapped but the thread count is back to one.
  EXPECT_NE(file("maps").find("libcurl"), std::string::npos);
  EXPECT_NE(file("status").find("Threads:\t1\n"), std::string::npos);
  // Closing stdin ends the server, which must then exit with success within 10 s.
  child->close_stdin();
  auto status = child->wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(status.ok() && status->has_value()) << "the server did not end";
  EXPECT_TRUE((*status)->success());
}

// Call-level refusals come back as the SuggestResult error, not as a tool result; they need no
// server, so the test runs without the fixture.
TEST(McpSuggestionArgs, CallLevelRefusals) {
  SuggestionsArgs a = google({"x"});
  // The engine name is compared case-sensitively, so "Google" is refused.
  a.engine = "Google";
  EXPECT_EQ(fetch_search_suggestions(a).error(), "unsupported engine: Google (expected \"google\" or \"amazon\")");
  // The trim also removes U+3000 (the ideographic space), so neither keyword survives.
  a = google({"", " \u3000 "});
  EXPECT_EQ(fetch_search_suggestions(a).error(), "keywords must contain at least one non-empty keyword");
  // 21 keywords is one more than kMaxSuggestionKeywords.
  a = google(std::vector<std::string>(21, "k"));
  EXPECT_EQ(fetch_search_suggestions(a).error(), "too many keywords: 21 (maximum 20 per call)");
  a = google({"x"});
  a.marketplace = "XX";
  EXPECT_EQ(fetch_search_suggestions(a).error(),
            "unsupported marketplace: XX (known: US, CA, MX, BR, UK, DE, FR, IT, ES, NL, SE, PL, IN, JP, AU)");
}

TEST(McpSuggestionArgs, Encoding) {
  // '/', '+' and '%' are escaped, and each byte of the UTF-8 é gets its own %XX.
  EXPECT_EQ(url_encode("a-b.c_d~e f/\xC3\xA9+%"), "a-b.c_d~e%20f%2F%C3%A9%2B%25");
  auto us = resolve_marketplace(std::nullopt);
  ASSERT_TRUE(us.ok());
  // With no language set and the default US store, hl=en and gl=us are used.
  EXPECT_EQ(google_request_url("q", *us, std::nullopt),
            "https://suggestqueries.google.com/complete/search?client=firefox&ie=utf-8&oe=utf-8&hl=en&gl=us&q=q");
}

TEST(McpSuggestionArgs, Parsers) {
  // The number 3 in the suggestion array is skipped rather than refused.
  auto g = parse_google_suggestions(R"(["shoes",["shoes","shoe rack",3]])");
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(json::to_compact(JsonValue(*g)), R"([{"value":"shoes"},{"value":"shoe rack"}])");
  EXPECT_EQ(parse_google_suggestions(R"(["only"])").error(), "google suggest response missing suggestion array");
  // A "suggestions" member that is an object instead of an array counts as missing.
  EXPECT_EQ(parse_amazon_suggestions(R"({"suggestions":{}})").error(),
            "amazon suggest response missing suggestions array");
  EXPECT_TRUE(parse_amazon_suggestions("nope").error().starts_with("amazon suggest parse: "));
}

}  // namespace
}  // namespace tarmel::mcp

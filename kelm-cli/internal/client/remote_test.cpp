// The remote MCP client against a scripted loopback server reached by the service's
// real host name through the CONNECT proxy, trusting the test CA.
#include <gtest/gtest.h>

// GCC 12 warns falsely inside std::regex's own code in the sanitizer build.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <set>
#include <thread>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "kelm-cli/internal/build/build.hpp"
#include "kelm-cli/internal/client/client.hpp"
#include "kelm-cli/test_flood.hpp"
#include "testing/tls/loopback_peers.hpp"

namespace kelm::client {
namespace {

namespace j = tarmel::json;
using tarmel::testing::tls::LoopbackPeers;
using tarmel::testing::tls::TlsServer;

// Host name the loopback server is registered for; the redirect test checks that each tunnel the
// proxy was asked to open went to this host on port 443.
constexpr const char* kHost = "kelm.tarmel.ai";

// One canned HTTP answer: status, content type, body and any extra headers. The defaults give an
// empty 200 JSON reply.
struct Reply {
  Reply(int s = 200, std::string type = "application/json", std::string b = "",
        std::vector<std::pair<std::string, std::string>> h = {})
      : status(s), content_type(std::move(type)), body(std::move(b)), headers(std::move(h)) {}
  int status;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Each test gets fresh peers, a server for kHost with a single POST route at /topic/mcp, and a
// client built from the default MCP base URL. The tests expect that client to post to that route
// on that host.
class RemoteClient : public ::testing::Test {
 protected:
  // Order matters: the peers must be started before a server can be served for kHost.
  // apply_environment runs before New, so what it sets is already in place when the client is
  // built.
  void SetUp() override {
    auto started = peers.start();
    ASSERT_TRUE(started.ok()) << started.error();
    auto s = peers.serve({kHost});
    ASSERT_TRUE(s.ok()) << s.error();
    server = *s;
    // The handler runs on the server's threads. When hook is set it answers alone. Otherwise the
    // current reply is copied into the response under the mutex, because answer may replace it
    // from the test thread.
    server->post("/topic/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      if (hook) return hook(req, res);
      std::lock_guard lock(mutex);
      res.status = reply.status;
      for (const auto& [k, v] : reply.headers) res.set_header(k, v);
      res.set_content(reply.body, reply.content_type);
    });
    peers.apply_environment();
    client = New(build::DefaultMCPBaseURL, "secret-token", "0.4.9");
  }

  // Swaps the canned reply under the mutex the handler takes, so a call made after this sees the
  // whole new reply and never half of the old one.
  void answer(Reply r) {
    std::lock_guard lock(mutex);
    reply = std::move(r);
  }

  LoopbackPeers peers;
  TlsServer* server = nullptr;
  KelmClient client;
  TlsServer::Handler hook;  // set before a call: answers in place of `reply`
  std::mutex mutex;
  Reply reply;
};

// Joins the lines, ending each with a line feed. An empty string in the list adds a blank line, so
// sse({"a", ""}) gives "a\n\n".
std::string sse(std::initializer_list<std::string> lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// One tools/call and one tools/list are sent. The first is checked header by header and byte by
// byte, and the two ids are compared.
TEST_F(RemoteClient, SendsTheRequestHeadersAndBodyBytes) {
  answer({200, "application/json", R"~({"jsonrpc":"2.0","id":"x","result":{"structuredContent":{"ok":true}}})~"});
  auto args = j::parse(R"~({"title":"<b>&</b>","group_id":158148418242,"nested":{"z":1,"a":[true,null]}})~");
  ASSERT_TRUE(args.ok());
  ASSERT_TRUE(client.CallMCP(nullptr, "create_topic", *args).ok());
  ASSERT_TRUE(client.ListTools().ok());

  // Every request the server saw, in arrival order; exactly the two calls above are expected.
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 2u);
  const auto& call = seen[0];
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.target, "/topic/mcp");
  auto header = [&](const tarmel::testing::tls::SeenRequest& r, const char* name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? std::string("<none>") : it->second;
  };
  EXPECT_EQ(header(call, "Content-Type"), "application/json");
  EXPECT_EQ(header(call, "Accept"), "application/json, text/event-stream");
  EXPECT_EQ(header(call, "Authorization"), "Bearer secret-token");
  EXPECT_EQ(header(call, "X-Tessel-App-Id"), "kelm-cli/0.4.9");
  // The User-Agent must be the app name and version, then a parenthesised pair of lowercase tokens
  // joined by a slash.
  EXPECT_TRUE(std::regex_match(header(call, "User-Agent"), std::regex(R"~(kelm-cli/0\.4\.9 \([a-z]+/[a-z0-9]+\))~")))
      << header(call, "User-Agent");

  // Keys in byte order, <>& escaped, integers exact, a version-4 UUID as id.
  const std::regex body(
      R"~(\{"id":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})","jsonrpc":"2.0","method":"tools/call",)~"
      R"~("params":\{"arguments":\{"group_id":158148418242,"nested":\{"a":\[true,null\],"z":1\},)~"
      R"~("title":"\\u003cb\\u003e\\u0026\\u003c/b\\u003e"\},"name":"create_topic"\}\})~");
  // The first capture group of each match holds the request id.
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(call.body, m1, body)) << call.body;
  // A list request carries an empty params object and a 36-character id.
  const std::regex list_body(R"~(\{"id":"([0-9a-f-]{36})","jsonrpc":"2.0","method":"tools/list","params":\{\}\})~");
  ASSERT_TRUE(std::regex_match(seen[1].body, m2, list_body)) << seen[1].body;
  // Each request gets its own id, so two calls never share one.
  EXPECT_NE(m1[1].str(), m2[1].str());
}

// Even with no arguments the body holds an empty arguments object, which sorts before "name" under
// byte-ordered keys.
TEST_F(RemoteClient, CallWithoutArgumentsSendsAnEmptyObject) {
  answer({200, "application/json", R"~({"result":{}})~"});
  ASSERT_TRUE(client.CallMCP(nullptr, "get_self_info", std::nullopt).ok());
  EXPECT_NE(server->requests().at(0).body.find(R"~("params":{"arguments":{},"name":"get_self_info"})~"),
            std::string::npos);
}

// What one reply gives: the payload (compact JSON) or the error text.
struct ReplyCase {
  const char* name;
  Reply reply;
  const char* payload;  // null when an error is expected
  // Expected error text. A trailing space marks it as a prefix, used where the rest comes from the
  // JSON reader.
  const char* error;
};

// Each case sets the reply, calls tool "t" with no arguments, and compares the compact payload or
// the error text. The last two checks cover how long error bodies are cut.
TEST_F(RemoteClient, RepliesAndWhatTheyGive) {
  // 1000 bytes, well past the 300-byte cut applied to an error body.
  const std::string html(1000, 'x');
  // A long body whose 300th byte falls inside a three-byte character.
  const std::string wide = "ab" + [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "界";
    return s;
  }();
  // Expected cut of wide: 2 + 99 × 3 = 299 bytes. The 100th character would span bytes 300 to 302,
  // so it is dropped whole.
  std::string wide_cut = "ab";
  for (int i = 0; i < 99; ++i) wide_cut += "界";  // 2 + 297 bytes; the next would pass 300

  // In an event stream, the reply is the first message that has an id and no method. Comment
  // lines, empty data lines, notifications and server requests such as sampling/createMessage are
  // skipped, and anything after the reply is ignored. Integers past 2^53 stay exact. A fractional
  // error code is truncated. An error that is null or has an empty message becomes "unknown
  // error". A 401 maps to a login hint. Tool errors are read from structured or text content, and
  // a non-JSON or non-object text becomes {"message": text}.
  const ReplyCase cases[] = {
      {"json structured", {200, "application/json", R"~(  {"result":{"structuredContent":{"id":9007199254740993}}}  )~"},
       R"~({"id":9007199254740993})~", nullptr},
      {"event stream with progress first",
       {200, "text/event-stream",
        sse({": comment", "event: message", "id: 7", "data:", "data:   ",
             R"~(data: {"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})~",
             R"~(data: {"jsonrpc":"2.0","id":"s1","method":"sampling/createMessage","params":{}})~",
             R"~(data: {"jsonrpc":"2.0","id":"a","result":{"content":[{"type":"text","text":"{\"n\":1}"}]}})~",
             R"~(data: {"jsonrpc":"2.0","id":"b","result":{"content":[{"type":"text","text":"{\"n\":2}"}]}})~"})},
       R"~({"n":1})~", nullptr},
      {"event stream with CR LF lines, type with charset",
       {200, "text/event-stream; charset=utf-8", "event: message\r\ndata: {\"id\":1,\"result\":{}}\r\n\r\n"}, "{}",
       nullptr},
      {"event stream ending without a line feed", {200, "text/event-stream", "data: {\"id\":1,\"result\":{}}"}, "{}",
       nullptr},
      {"event stream of empty data", {200, "text/event-stream", sse({"event: message", "data:", "data: ", ""})},
       nullptr, "MCP server returned empty SSE data"},
      {"event stream: a message with neither id nor method is not the reply",
       {200, "text/event-stream",
        sse({R"~(data: {"jsonrpc":"2.0","result":{"structuredContent":{"n":0}}})~",
             R"~(data: {"jsonrpc":"2.0","id":"a","result":{"structuredContent":{"n":1}}})~"})},
       R"~({"n":1})~", nullptr},
      {"event stream of notifications only",
       {200, "text/event-stream", sse({R"~(data: {"jsonrpc":"2.0","method":"notifications/message"})~"})}, nullptr,
       "MCP server returned empty SSE data"},
      {"content type is matched case-sensitively", {200, "Text/Event-Stream", "data: {\"id\":1,\"result\":{}}"},
       nullptr, "decode MCP response: "},
      {"rpc error", {200, "application/json", R"~({"error":{"code":-32602,"message":"bad"}})~"}, nullptr,
       "MCP error [-32602]: bad"},
      {"rpc error with a fractional code", {200, "application/json", R"~({"error":{"code":-32602.4,"message":"bad"}})~"},
       nullptr, "MCP error [-32602]: bad"},
      {"rpc error without code", {200, "application/json", R"~({"error":{"message":"bad"}})~"}, nullptr,
       "MCP error: bad"},
      {"rpc error as text", {200, "application/json", R"~({"error":"boom"})~"}, nullptr, "MCP error: boom"},
      {"rpc error null", {200, "application/json", R"~({"error":null,"result":{}})~"}, nullptr,
       "MCP returned an unknown error"},
      {"rpc error object without message", {200, "application/json", R"~({"error":{"code":1,"message":""}})~"},
       nullptr, "MCP returned an unknown error"},
      {"rpc error in an event stream", {200, "text/event-stream", sse({R"~(data: {"id":"1","error":{"code":-32000,"message":"x"}})~"})},
       nullptr, "MCP error [-32000]: x"},
      {"result not an object", {200, "application/json", R"~({"result":[1]})~"}, nullptr,
       "MCP 'result' is not an object"},
      {"no result", {200, "application/json", R"~({"jsonrpc":"2.0"})~"}, nullptr, "MCP response missing 'result' field"},
      {"not json", {200, "text/html", "<html>"}, nullptr, "decode MCP response: "},
      {"json but not an object", {200, "application/json", "[1]"}, nullptr,
       "decode MCP response: invalid type: sequence, expected a map"},
      {"text content that is not json", {200, "application/json", R"~({"result":{"content":[{"type":"image"},{"type":"text","text":""},{"type":"text","text":"done"}]}})~"},
       R"~({"message":"done"})~", nullptr},
      {"text content that is a json list", {200, "application/json", R"~({"result":{"content":[{"type":"text","text":"[1]"}]}})~"},
       R"~({"message":"[1]"})~", nullptr},
      {"tool error in text content", {200, "application/json", R"~({"result":{"isError":false,"content":[{"type":"text","text":"{\"error\":\"no such group\"}"}]}})~"},
       nullptr, "MCP tool error: no such group"},
      {"tool error in structured content", {200, "application/json", R"~({"result":{"structuredContent":{"error":"denied"},"content":[{"type":"text","text":"{}"}]}})~"},
       nullptr, "MCP tool error: denied"},
      {"empty tool error is no error", {200, "application/json", R"~({"result":{"structuredContent":{"error":"","v":1}}})~"},
       R"~({"error":"","v":1})~", nullptr},
      {"no content: the whole result", {200, "application/json", R"~({"result":{"isError":true,"other":1}})~"},
       R"~({"isError":true,"other":1})~", nullptr},
      {"401 json", {401, "application/json", R"~({"msg":"token expired"})~"}, nullptr,
       "authentication failed: token expired — run `kelm-cli auth login`"},
      {"401 html", {401, "text/html", "<html><body>Unauthorized</body></html>"}, nullptr,
       "authentication failed (HTTP 401) — run `kelm-cli auth login`"},
      {"401 json without a message", {401, "application/json", R"~({"message":""})~"}, nullptr,
       "authentication failed (HTTP 401) — run `kelm-cli auth login`"},
      {"403 json detail", {403, "application/json", R"~({"detail":"nope","message":7})~"}, nullptr, "MCP HTTP 403: nope"},
      {"500 with a json-rpc error", {500, "application/json", R"~({"error":{"code":-32603,"message":"x"}})~"}, nullptr,
       "MCP error [-32603]: x"},
      {"500 with a json object of other keys", {500, "application/json", R"~({"a":1})~"}, nullptr,
       R"~(MCP HTTP 500: {"a":1})~"},
      {"502 with an empty body", {502, "text/plain", ""}, nullptr, "MCP HTTP 502: "},
  };
  for (const auto& c : cases) {
    // Every failure in this pass is tagged with the case name.
    SCOPED_TRACE(c.name);
    answer(c.reply);
    // The same client is reused for every case, so no state may carry over from one reply to the
    // next.
    auto got = client.CallMCP(nullptr, "t", std::nullopt);
    if (c.payload) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(j::to_compact(*got), c.payload);
    } else {
      // On an unexpected success, the payload is printed to show what was returned.
      ASSERT_FALSE(got.ok()) << j::to_compact(*got);
      const std::string want = c.error;
      // rfind(want, 0) == 0 is a starts-with test. It is used only where want ends in a space, as
      // with "decode MCP response: ".
      if (want.back() == ' ')
        EXPECT_EQ(got.error().text().rfind(want, 0), 0u) << got.error().text();
      else
        EXPECT_EQ(got.error().text(), want);
    }
  }

  // Surrounding whitespace is trimmed before the cut. The message keeps the first 300 bytes of the
  // 1000 x's and then an ellipsis.
  answer({502, "text/html", "  " + html + "\n"});
  auto cut = client.CallMCP(nullptr, "t", std::nullopt);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text(), "MCP HTTP 502: " + html.substr(0, 300) + "…");

  // A cut at 300 bytes would land inside the 100th 界, so only 299 bytes are kept before the
  // ellipsis.
  answer({502, "text/html", wide});
  cut = client.CallMCP(nullptr, "t", std::nullopt);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text(), "MCP HTTP 502: " + wide_cut + "…");
}

TEST_F(RemoteClient, ARedirectIsNotFollowed) {
  // A second server on the same peers, for another host, reachable had the client followed the
  // Location header.
  auto other = peers.serve({"elsewhere.example"});
  ASSERT_TRUE(other.ok());
  (*other)->post("/mcp", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"~({"result":{}})~", "application/json");
  });
  // A 307 pointing at the other server.
  answer({307, "text/html", "moved", {{"Location", "https://elsewhere.example/mcp"}}});
  auto got = client.CallMCP(nullptr, "t", std::nullopt);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "MCP HTTP 307: redirect to https://elsewhere.example/mcp not followed");
  // The other server saw nothing, so the redirect was reported and not followed.
  EXPECT_EQ((*other)->request_count(), 0u);
  // Every tunnel the proxy was asked for went to the service host, so no connection toward
  // elsewhere.example was even attempted.
  for (const auto& asked : peers.proxy().asked()) EXPECT_EQ(asked, "kelm.tarmel.ai:443");
}

// Tool entries that are not objects are dropped. Name and description are rendered as text
// whatever their JSON type, with a missing name shown as "<nil>". Param names are the keys of
// inputSchema.properties, sorted by byte.
TEST_F(RemoteClient, ListsTools) {
  answer({200, "text/event-stream",
          sse({R"~(data: {"id":"1","result":{"tools":[)~"
               R"~({"name":"search_topics","description":"Search","inputSchema":{"type":"object","properties":{"query":{},"group_id":{},"Limit":{}}}},)~"
               R"~(7,)~"
               R"~({"description":{"zh":"无名"},"inputSchema":{"properties":[]}},)~"
               R"~({"name":12,"inputSchema":"x"}]}})~"})});
  auto tools = client.ListTools();
  ASSERT_TRUE(tools.ok()) << tools.error().text();
  // Four entries were sent; the bare 7 is the one dropped.
  ASSERT_EQ(tools->size(), 3u);
  EXPECT_EQ((*tools)[0].Name, "search_topics");
  EXPECT_EQ((*tools)[0].Description, "Search");
  // Byte order puts the uppercase "Limit" before the lowercase names.
  EXPECT_EQ((*tools)[0].Params, (std::vector<std::string>{"Limit", "group_id", "query"}));
  // The second entry has no name at all.
  EXPECT_EQ((*tools)[1].Name, "<nil>");
  EXPECT_EQ((*tools)[1].Description, "map[zh:无名]");
  // properties is a list here, not an object, so it gives no params.
  EXPECT_TRUE((*tools)[1].Params.empty());
  EXPECT_EQ((*tools)[2].Name, "12");

  // tools given as an object instead of a list yields an empty list, not an error.
  answer({200, "application/json", R"~({"result":{"tools":{}}})~"});
  tools = client.ListTools();
  ASSERT_TRUE(tools.ok());
  EXPECT_TRUE(tools->empty());
}

TEST_F(RemoteClient, TransportFailures) {
  // The server drops the connection without answering, so the call fails in transport.
  hook = [](const httplib::Request& req, httplib::Response&) { TlsServer::drop_connection(req); };
  auto got = client.CallMCP(nullptr, "t", std::nullopt);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text().rfind("MCP transport: ", 0), 0u) << got.error().text();

  // A cancelled context ends the call before anything is sent.
  auto cancel = std::make_shared<tarmel::http::Cancel>();
  // Cancelled before the call, so no request is made.
  cancel->cancel();
  got = client.CallMCP(cancel, "t", std::nullopt);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "MCP transport: request cancelled");

  // No server for the host at all.
  KelmClient lost = New("https://nowhere.example/topic", "t", "0.4.9");
  auto tools = lost.ListTools();
  ASSERT_FALSE(tools.ok());
  EXPECT_EQ(tools.error().text().rfind("MCP transport: ", 0), 0u) << tools.error().text();
}

// hold() parks the handler until release(). The call is therefore still waiting when the other
// thread cancels it.
TEST_F(RemoteClient, CancelsACallInFlight) {
  hook = [this](const httplib::Request&, httplib::Response& res) {
    server->hold();
    res.set_content(R"~({"result":{}})~", "application/json");
  };
  auto cancel = std::make_shared<tarmel::http::Cancel>();
  // Waits up to 10 s for the request to reach the server, then cancels. An ASSERT failure here
  // only leaves the lambda.
  std::thread stopper([&] {
    ASSERT_TRUE(server->wait_for_in_flight(1, std::chrono::seconds(10)));
    cancel->cancel();
  });
  auto got = client.CallMCP(cancel, "t", std::nullopt);
  stopper.join();
  // Released only after the cancel has landed; releasing earlier could let the reply arrive first.
  server->release();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "MCP transport: request cancelled");
}

// 3 threads × 3 calls on one shared client give 9 calls, all expected to succeed.
TEST_F(RemoteClient, OneClientServesSeveralThreads) {
  answer({200, "application/json", R"~({"result":{"structuredContent":{"ok":1}}})~"});
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 3; ++k)
        if (client.CallMCP(nullptr, "t", std::nullopt).ok()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 9);
  std::set<std::string> ids;
  // Each body begins with {"id":" (7 bytes), followed by the 36-character id. Nine distinct ids
  // show that no id was reused across threads.
  for (const auto& r : server->requests()) ids.insert(r.body.substr(7, 36));
  EXPECT_EQ(ids.size(), 9u);
}

// A reply too large to hold ends the call as soon as it passes the limit; an event
// stream is held to it too, beside its line limit.
TEST_F(RemoteClient, RefusesAReplyOverTheLimit) {
  // The client's body cap is kMaxReplyBody, 64 << 20 = 67108864 bytes, the number in both expected
  // errors.
  EXPECT_EQ(client.httpClient->options().max_body, kMaxReplyBody);
  EXPECT_EQ(kMaxReplyBody, std::size_t{64} << 20);
  // Time enough to take the limit's worth through TLS and the proxy on a busy machine.
  auto options = client.httpClient->options();
  options.timeout = std::chrono::seconds(120);
  client.httpClient = std::make_shared<const tarmel::http::Client>(options);
  const std::string notification = R"~(data: {"jsonrpc":"2.0","method":"notifications/progress"})~" "\n";
  // unit is what the hook sends over and over under content type type, until the client gives up.
  struct Case {
    const char* name;
    const char* type;
    std::string unit;
    const char* error;
  } cases[] = {
      {"a JSON reply", "application/json", " ", "read MCP response: reply body larger than 67108864 bytes"},
      {"an event stream that never answers", "text/event-stream", notification,
       "read SSE stream: reply body larger than 67108864 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook captures c by reference; it is replaced on the next pass before the next call.
    hook = [&](const httplib::Request&, httplib::Response& res) { kelm::testing::Flood(res, c.type, c.unit); };
    const auto start = std::chrono::steady_clock::now();
    auto got = client.CallMCP(nullptr, "t", std::nullopt);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.error);
    // Ending well before the timeout shows the size cap stopped the read, not the clock.
    EXPECT_LT(std::chrono::steady_clock::now() - start, options.timeout);
  }
}

// A peer that keeps sending, slowly, never passes the limit: the time limit ends it.
TEST_F(RemoteClient, AStreamThatNeverEndsStopsAtTheTimeLimit) {
  // By default the client's timeout is kRequestTimeout.
  EXPECT_EQ(client.httpClient->options().timeout, kRequestTimeout);
  auto options = client.httpClient->options();
  // A short limit keeps this test quick. The peer below never passes either size limit within it.
  options.timeout = std::chrono::milliseconds(1500);
  client.httpClient = std::make_shared<const tarmel::http::Client>(options);
  struct Case {
    const char* name;
    const char* type;
    std::string unit;
    const char* error;
  } cases[] = {
      {"an event stream", "text/event-stream", ": keep-alive\n", "read SSE stream: "},
      {"a JSON reply", "application/json", " ", "read MCP response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hook = [&](const httplib::Request&, httplib::Response& res) {
      // It may outlive the case: it holds its own copy of what it sends.
      res.set_chunked_content_provider(c.type, [unit = c.unit](std::size_t, httplib::DataSink& sink) {
        // One unit every 50 ms comes to about 30 units in 1.5 s, far below any size limit. Only
        // the timeout can end the read.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return sink.write(unit.data(), unit.size());
      });
    };
    const auto start = std::chrono::steady_clock::now();
    auto got = client.CallMCP(nullptr, "t", std::nullopt);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text().rfind(c.error, 0), 0u) << got.error().text();
    // 1400 ms leaves 100 ms of slack below the 1500 ms limit.
    EXPECT_GE(took, std::chrono::milliseconds(1400));
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

// ---- the event-stream reader on its own

const std::string kHead = R"~(data: {"id":1,"result":{"s":")~", kTail = R"~("}})~";

// A data line of exactly this many bytes with its line feed.
std::string data_line(std::size_t total_with_lf) {
  // With the 29-byte kHead and 3-byte kTail, data_line(40) gives 29 + 7 x's + 3 + a line feed = 40
  // bytes. total_with_lf must exceed 33.
  const std::string& head = kHead;
  const std::string& tail = kTail;
  return head + std::string(total_with_lf - 1 - head.size() - tail.size(), 'x') + tail + "\n";
}

// A line of exactly kMaxSSELine bytes, line feed included, is read. One byte more is refused.
TEST(SSEReader, ALineFitsInFourMebibytesWithItsLineEnding) {
  {
    SSEReader r;
    const std::string line = data_line(kMaxSSELine);
    // Fed in pieces, as the network delivers it.
    for (std::size_t i = 0; i < line.size(); i += 65536)
      if (!r.feed(std::string_view(line).substr(i, 65536))) break;
    auto got = r.finish();
    ASSERT_TRUE(got.ok()) << got.error().text();
    // The string holds exactly the x's, so nothing of the long line was lost.
    EXPECT_EQ(got->find("result")->find("s")->as_string().size(), kMaxSSELine - 1 - kHead.size() - kTail.size());
  }
  {
    SSEReader r;
    const std::string line = data_line(kMaxSSELine + 1);
    bool more = true;
    // The loop stops at the first false, meaning the reader gave up on the line.
    for (std::size_t i = 0; more && i < line.size(); i += 65536) more = r.feed(std::string_view(line).substr(i, 65536));
    EXPECT_FALSE(more);
    auto got = r.finish();
    ASSERT_FALSE(got.ok());
    // 4194304 is kMaxSSELine, 4 MiB.
    EXPECT_EQ(got.error().text(), "read SSE stream: line longer than 4194304 bytes");
  }
}

TEST(SSEReader, StopsAtTheReplyAndReadsByteByByte) {
  SSEReader r;
  // The reply's data line is complete at its line feed; no blank line follows before the next data
  // line.
  const std::string stream = "event: message\ndata: {\"id\":2,\"result\":{\"a\":1}}\ndata: never read\n";
  std::size_t fed = 0;
  // fed counts the byte whose feed returned false as well.
  for (char c : stream) {
    ++fed;
    if (!r.feed(std::string_view(&c, 1))) break;
  }
  // fed equals the offset of "data: never", so feed returned false on the line feed that ends the
  // reply's data line.
  EXPECT_EQ(fed, stream.find("data: never"));
  auto got = r.finish();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(j::to_compact(*got), R"~({"id":2,"result":{"a":1}})~");
}

// CutUTF8(s, n) keeps at most n bytes and never splits a character. "ab界" is 5 bytes, so a cut at
// 4 backs off to "ab". 😀 takes 4 bytes, so a cut at 2 leaves "a".
TEST(CutUTF8, EndsOnACharacterBoundary) {
  EXPECT_EQ(CutUTF8("abc", 5), "abc");
  EXPECT_EQ(CutUTF8("ab界", 4), "ab");
  EXPECT_EQ(CutUTF8("ab界", 5), "ab界");
  EXPECT_EQ(CutUTF8("a😀b", 2), "a");
}

}  // namespace
}  // namespace kelm::client

// The remote MCP client against the MCP TypeScript SDK's Streamable HTTP server
// (stateless), answering once as plain JSON and once as an event stream that reports
// progress before the reply. The token comes from a real device-flow login.
#include <gtest/gtest.h>

#include <set>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "kelm-cli/internal/auth/device_flow.hpp"
#include "kelm-cli/internal/build/build.hpp"
#include "kelm-cli/internal/client/client.hpp"
#include "kelm-cli/internal/core/config.hpp"
#include "testing/kelm/service_peer.hpp"

namespace kelm::client {
namespace {

namespace j = tarmel::json;
using tarmel::testing::service::ServicePeer;

// Starts the service peer and points the process at it. It then logs in through the device flow,
// approving the code through the peer, and builds a client with the token it gets.
class SdkServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = service.start();
    ASSERT_TRUE(started.ok()) << started.error();
    service.apply_environment();
    // Log in as a user would, to get a token the server accepts.
    auto id = core::NewUUID();
    ASSERT_TRUE(id.ok());
    const auth::DeviceAuthRequest req{"kelm-cli-" + *id, std::string(build::DefaultBaseURL)};
    const auth::DeviceFlow flow = auth::NewDeviceFlow();
    auto code = flow.RequestDeviceCode(nullptr, req);
    ASSERT_TRUE(code.ok()) << code.error().text();
    // The peer approves the code before PollToken runs, and the test stops if the peer answers
    // anything but "approved".
    ASSERT_EQ(service.command("approve " + code->VerificationURIComplete + " alice"), "approved")
        << service.diagnostics();
    auto token = flow.PollToken(nullptr, req, *code, nullptr);
    ASSERT_TRUE(token.ok()) << token.error().text();
    client = New(build::DefaultMCPBaseURL, token->AccessToken, build::Version);
  }

  // The peer answers "requests" with a word, a space and a JSON array; everything after the first
  // space is parsed. On failure an empty array is returned, so the size check that follows fails
  // instead of crashing.
  j::JsonValue seen() {
    const std::string answer = service.command("requests");
    auto v = j::parse(answer.substr(answer.find(' ') + 1));
    EXPECT_TRUE(v.ok() && v->is_array()) << answer;
    return v.ok() ? *v : j::JsonValue::array();
  }

  ServicePeer service;
  KelmClient client;
};

TEST_F(SdkServer, ListsAndCallsToolsInBothReplyForms) {
  auto args = j::parse(R"({"group_id":"12345","query":"<b>&"})");
  ASSERT_TRUE(args.ok());
  // Each mode makes four requests: a list, a search, a self lookup and a failing search. The two
  // modes give 8 in all, in this order.
  for (const char* mode : {"json", "sse"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(service.command(std::string("mode ") + mode), std::string("mode ") + mode);

    auto tools = client.ListTools();
    ASSERT_TRUE(tools.ok()) << tools.error().text();
    ASSERT_EQ(tools->size(), 2u);
    EXPECT_EQ((*tools)[0].Name, "get_self_info");
    EXPECT_TRUE((*tools)[0].Params.empty());
    EXPECT_EQ((*tools)[1].Name, "search_topics");
    EXPECT_EQ((*tools)[1].Description, "Search topics <in> a group & more");
    // Params are sorted by byte, whatever order the schema gives them in.
    EXPECT_EQ((*tools)[1].Params, (std::vector<std::string>{"group_id", "limit", "query"}));

    // Structured content wins over the text; its integers stay exact.
    auto found = client.CallMCP(nullptr, "search_topics", *args);
    ASSERT_TRUE(found.ok()) << found.error().text();
    // 9007199254740991 is 2^53 − 1, which the client must return exactly.
    EXPECT_EQ(j::to_compact(*found),
              R"({"echo":{"group_id":"12345","query":"<b>&"},"topics":[{"title":"about <b>&","topic_id":9007199254740991}]})");

    // A text reply that is JSON.
    auto self = client.CallMCP(nullptr, "get_self_info", std::nullopt);
    ASSERT_TRUE(self.ok()) << self.error().text();
    EXPECT_EQ(j::to_compact(*self), R"({"user":{"name":"Alice","user_id":158148418242}})");

    // The tool's own failure report is an error.
    auto failed = client.CallMCP(nullptr, "search_topics", j::JsonValue::object());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "MCP tool error: group_id is required");
  }

  // Every request went out in its exact form, with the five headers.
  j::JsonValue requests = seen();
  ASSERT_EQ(requests.as_array().size(), 8u);
  std::set<std::string> ids;
  for (const auto& r : requests.as_array()) {
    const std::string body(r.find("body")->as_string());
    EXPECT_TRUE(r.find("canonical")->as_bool()) << body;
    // Each body opens with {"id":" (7 bytes), followed by the 36-character id.
    ids.insert(body.substr(7, 36));
    const auto& h = *r.find("headers");
    EXPECT_EQ(std::string(h.find("authorization")->as_string()), "Bearer " + client.token);
    EXPECT_EQ(std::string(h.find("accept")->as_string()), "application/json, text/event-stream");
    EXPECT_EQ(std::string(h.find("x-tessel-app-id")->as_string()), "kelm-cli/0.4.9");
    EXPECT_EQ(std::string(h.find("content-type")->as_string()), "application/json");
    EXPECT_EQ(std::string(h.find("user-agent")->as_string()), client.userAgent);
    EXPECT_EQ(std::string(r.find("method")->as_string()), "POST");
  }
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_NE(std::string(requests.as_array()[1].find("body")->as_string())
                .find(R"("params":{"arguments":{"group_id":"12345","query":"\u003cb\u003e\u0026"},"name":"search_topics"})"),
            std::string::npos);
  // The replies were of the two forms; the streamed call reported progress first.
  auto reply = [&](std::size_t i) { return std::string(requests.as_array()[i].find("reply")->as_string()); };
  auto type = [&](std::size_t i) {
    const j::JsonValue* t = requests.as_array()[i].find("replyType");
    return t && t->is_string() ? std::string(t->as_string()) : std::string();
  };
  // Requests 0 to 3 were made in json mode and 4 to 7 in sse mode. Only the start is compared, so
  // a charset parameter may follow.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(type(i).rfind("application/json", 0), 0u) << type(i);
  for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(type(i).rfind("text/event-stream", 0), 0u) << type(i);
  // Request 5 is the sse-mode search_topics call, whose stream must carry the progress
  // notification before the result.
  const std::string streamed = reply(5);
  EXPECT_LT(streamed.find("data: {\"method\":\"notifications/progress\""), streamed.find("\"result\"")) << streamed;
  EXPECT_NE(streamed.find("event: message\n"), std::string::npos) << streamed;
}

// A token the server does not accept must surface as an authentication failure with the login
// hint, not as a transport or HTTP error.
TEST_F(SdkServer, ARefusedTokenIsAnAuthenticationFailure) {
  const KelmClient stranger = New(build::DefaultMCPBaseURL, "not-a-token", build::Version);
  auto r = stranger.CallMCP(nullptr, "get_self_info", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "authentication failed: invalid or expired access token — run `kelm-cli auth login`");
}

}  // namespace
}  // namespace kelm::client

// The auth commands against the real peers: oidc-provider's device flow and the MCP
// SDK's server, reached by the service's default URLs. The user approves the code the
// way a person would, through the provider's own pages.
#include <gtest/gtest.h>

#include <future>

#include "json/reader.hpp"
#include "kelm-cli/test_support.hpp"
#include "testing/kelm/service_peer.hpp"

namespace kelm::cmd {
namespace {

namespace j = tarmel::json;
using tarmel::testing::service::ServicePeer;
using testing::BaseEnv;
using testing::ReadFile;
using testing::RunKelm;
using testing::RunResult;
using testing::TempDir;

// Each test starts its own service peer and builds a fresh environment in a temporary directory,
// with the peer's variables laid over it. The CLI's config files, which the tests read, land under
// that directory.
class RealService : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = service.start();
    // Failing here stops the test before any command runs.
    ASSERT_TRUE(started.ok()) << started.error();
    env = BaseEnv(dir);
    for (const auto& [k, v] : service.environment()) env[k] = v;
    // Links the CLI opens are recorded in `opened.log` under the temporary directory, which the
    // tests read back.
    testing::AddOpenerStandIn(dir, env);
  }

  // The CLI writes this record while a device login waits and removes it when the login ends, as
  // the tests check.
  std::string pending_path() const { return dir / "config/device_auth_pending.json"; }

  // The link of the login waiting in the pending record.
  std::string pending_link() {
    // Waits up to 20 seconds for the record. An empty string means no record appeared or it has no
    // link field.
    if (!testing::WaitForFile(pending_path(), std::chrono::seconds(20))) return "";
    auto p = j::parse(ReadFile(pending_path()));
    if (!p.ok() || !p->find("verification_uri_complete")) return "";
    return p->find("verification_uri_complete")->as_string();
  }

  // Runs kelm-cli while the user, meanwhile, opens the link of its login and `acts`.
  RunResult run_while_user(const std::vector<std::string>& args, const std::string& act) {
    // The CLI runs on its own thread because the login blocks until the provider answers. The
    // lambda captures by reference, so args and env must outlive run.get().
    auto run = std::async(std::launch::async, [&] { return RunKelm(args, env); });
    const std::string link = pending_link();
    EXPECT_EQ(link.rfind("https://kelm.tarmel.ai/oauth/device?user_code=", 0), 0u) << link;
    // The peer acts on the link as the user would and answers `approved` or `denied`.
    const std::string answer = service.command(act + " " + link);
    EXPECT_TRUE(answer == "approved" || answer == "denied") << answer << "\n" << service.diagnostics();
    // get() waits for the CLI to finish, so the result reflects the login after the user's action.
    return run.get();
  }

  // The peer answers `<which> <json array>`. After the prefix check, a malformed answer yields an
  // empty array, so the callers' size checks fail instead of crashing.
  j::JsonValue requests(const char* which) {
    const std::string answer = service.command(which);
    const std::string prefix = std::string(which) + " ";
    EXPECT_EQ(answer.rfind(prefix, 0), 0u) << answer;
    auto v = j::parse(answer.substr(prefix.size()));
    EXPECT_TRUE(v.ok() && v->is_array()) << answer;
    return v.ok() ? *v : j::JsonValue::array();
  }

  static std::string text(const j::JsonValue& v, std::string_view key) {
    const j::JsonValue* m = v.find(key);
    return m && m->is_string() ? std::string(m->as_string()) : std::string("<none>");
  }

  TempDir dir;
  ServicePeer service;
  std::map<std::string, std::string> env;
};

TEST_F(RealService, LoginStatusLogout) {
  RunResult r = run_while_user({"auth", "login"}, "approve");
  ASSERT_EQ(r.code, 0) << r.err << "\n" << service.diagnostics();
  const std::string link = ReadFile(dir / "opened.log");
  ASSERT_EQ(link.rfind("https://kelm.tarmel.ai/oauth/device?user_code=", 0), 0u) << link;
  // The log line ends in a newline, which is dropped before looking for the link between the bold
  // and reset terminal codes.
  EXPECT_NE(r.out.find("\x1b[1m" + link.substr(0, link.size() - 1) + "\x1b[0m"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n等待授权中，请访问链接完成授权…\n"), std::string::npos) << r.out;
  const std::string tail = "Verifying token…\n✓ Logged in as Alice (158148418242)\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  // A finished login leaves no pending record behind.
  EXPECT_FALSE(std::filesystem::exists(pending_path()));

  // What the provider was sent: the form fields, in order, of the installation's client.
  auto config = j::parse(ReadFile(dir / "config/config.json"));
  ASSERT_TRUE(config.ok());
  // The client ID is derived from the device ID the CLI stored in its config.
  const std::string client_id = "kelm-cli-" + text(*config, "deviceId");
  j::JsonValue oauth = requests("oauth-requests");
  // At least the authorization request plus one token poll.
  ASSERT_GE(oauth.as_array().size(), 2u);
  EXPECT_EQ(text(oauth.as_array()[0], "path"), "/oauth/device_authorization");
  EXPECT_EQ(text(oauth.as_array()[0], "body"), "client_id=" + client_id);
  // Every later request is a token poll with the same client ID. Polling may repeat, so the number
  // of polls is not fixed.
  for (std::size_t i = 1; i < oauth.as_array().size(); ++i) {
    const auto& t = oauth.as_array()[i];
    EXPECT_EQ(text(t, "path"), "/oauth/token");
    const std::string body = text(t, "body");
    EXPECT_EQ(body.rfind("client_id=" + client_id + "&device_code=", 0), 0u) << body;
    EXPECT_NE(body.find("&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"), std::string::npos);
    EXPECT_EQ(text(*t.find("headers"), "content-type"), "application/x-www-form-urlencoded");
  }

  // The token was confirmed with get_self_info: the MCP server checked the bearer token
  // against the provider, and the body bytes against their canonical form.
  j::JsonValue mcp = requests("requests");
  // Exactly one MCP call is expected: the identity check after login.
  ASSERT_EQ(mcp.as_array().size(), 1u);
  const auto& call = mcp.as_array()[0];
  EXPECT_TRUE(call.find("canonical")->as_bool()) << text(call, "body");
  EXPECT_NE(text(call, "body").find(R"("method":"tools/call","params":{"arguments":{},"name":"get_self_info"})"),
            std::string::npos);
  const auto& h = *call.find("headers");
  EXPECT_EQ(text(h, "authorization").rfind("Bearer ", 0), 0u);
  EXPECT_EQ(text(h, "accept"), "application/json, text/event-stream");
  EXPECT_EQ(text(h, "content-type"), "application/json");
  EXPECT_EQ(text(h, "x-tessel-app-id"), "kelm-cli/0.4.9");
  EXPECT_EQ(text(h, "user-agent").rfind("kelm-cli/0.4.9 (", 0), 0u);

  r = RunKelm({"auth", "status"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Logged in as Alice (158148418242)\n  App ID : " + client_id + "\n");
  r = RunKelm({"auth", "logout"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Logged out Alice (158148418242)\n");
  r = RunKelm({"auth", "status", "--json"}, env);
  // After logout, JSON status still succeeds and reports that no user is logged in.
  EXPECT_EQ(r.out, "{\n  \"ok\": true,\n  \"data\": {\n    \"loggedIn\": false,\n    \"reason\": \"no user\"\n  }\n}\n");
}

TEST_F(RealService, NoWaitThenStatusResumesAndADenialEndsIt) {
  // --no-wait returns right after starting the login, and --no-browser keeps the link from being
  // opened; the absent `opened.log` confirms the latter.
  RunResult r = RunKelm({"auth", "login", "--no-wait", "--json", "--no-browser"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string link = pending_link();
  ASSERT_FALSE(link.empty());
  EXPECT_NE(r.out.find("\"verification_uri_complete\": \"" + link + "\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("After completing authorization, run one of:\n  kelm-cli auth status\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "opened.log"));

  // The user approves later, in their own time; status then finds the pending login.
  ASSERT_EQ(service.command("approve " + link + " bob"), "approved") << service.diagnostics();
  r = RunKelm({"auth", "status", "--json"}, env);
  ASSERT_EQ(r.code, 0) << r.err << "\n" << service.diagnostics();
  EXPECT_EQ(r.out.rfind("Found pending device authorization, resuming…\n\n  请访问以下链接完成授权：\n  " + link, 0), 0u)
      << r.out;
  // The user name holds `<&>`, and the JSON output must show these characters as they are.
  EXPECT_NE(r.out.find("{\n  \"ok\": true,\n  \"data\": {\n    \"loggedIn\": true,\n    \"resumed\": true,\n"
                       "    \"userId\": \"u-bob\",\n    \"userName\": \"Bob <&>\"\n  }\n}\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(pending_path()));

  // A second login, refused on the provider's confirm page.
  r = RunKelm({"auth", "login", "--no-wait", "--no-browser"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string second = pending_link();
  // A new login must get a new link.
  ASSERT_NE(second, link);
  ASSERT_EQ(service.command("deny " + second), "denied") << service.diagnostics();
  r = RunKelm({"auth", "status"}, env);
  // A denied login makes status fail with exit code 11 and removes the pending record.
  EXPECT_EQ(r.code, 11);
  EXPECT_NE(r.err.find("\"message\": \"用户已拒绝授权\""), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(pending_path()));
  // Bob stays logged in.
  r = RunKelm({"auth", "status"}, env);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("✓ Logged in as Bob <&> (u-bob)\n", 0), 0u) << r.out;
}

}  // namespace
}  // namespace kelm::cmd

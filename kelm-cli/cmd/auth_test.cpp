// The auth commands as a user runs them, against a scripted service on loopback (the
// OAuth endpoints and the MCP endpoint on the service's real host name, through the
// CONNECT proxy): the exact outputs of a login, a resumed login and a logout, and the
// exit code of every way a login can fail.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "json/reader.hpp"
#include "kelm-cli/cmd/auth.hpp"
#include "kelm-cli/test_support.hpp"
#include "testing/tls/loopback_peers.hpp"

namespace kelm::cmd {
namespace {

using tarmel::testing::tls::LoopbackPeers;
using tarmel::testing::tls::TlsServer;
using testing::BaseEnv;
using testing::ReadFile;
using testing::RunKelm;
using testing::RunResult;
using testing::TempDir;
using testing::WriteFile;

// The complete verification link the scripted device authorization returns; login output and the
// opener's log are compared against it exactly.
const std::string kLink = "https://kelm.tarmel.ai/oauth/device?user_code=WDJB-MJHT";
// A tools/call reply whose text content is itself JSON holding the user id and name; the login
// reads Alice and 158148418242 from it.
const std::string kSelf = R"({"jsonrpc":"2.0","id":"1","result":{"content":[{"type":"text",)"
                          R"("text":"{\"user\":{\"user_id\":158148418242,\"name\":\"Alice\"}}"}]}})";

// One scripted HTTP reply; with drop set, the connection is closed without any reply.
struct Answer {
  int status = 200;
  std::string body;
  bool drop = false;
};
// A 400 carrying an OAuth error code; for example, `authorization_pending` makes the poller wait
// and ask again.
Answer token_code(const std::string& c) { return {400, R"({"error":")" + c + R"("})"}; }
// A 200 carrying an access token, which ends polling successfully.
Answer token(const std::string& t) { return {200, R"({"access_token":")" + t + R"("})"}; }

// The service: OAuth under /oauth, MCP under /topic, each path with its own queue of
// answers (the last one repeats), and what it was sent.
class ScriptedService : public ::testing::Test {
 protected:
  // Both ASSERTs run in SetUp, so a server that fails to start stops the test before its body
  // runs.
  void SetUp() override {
    auto started = peers.start();
    ASSERT_TRUE(started.ok()) << started.error();
    // The service is served under the real host name, so the program reaches it with its built-in
    // URLs.
    auto s = peers.serve({"kelm.tarmel.ai"});
    ASSERT_TRUE(s.ok()) << s.error();
    server = *s;
    for (const char* path : {"/oauth/device_authorization", "/oauth/token", "/topic/mcp"})
      server->post(path, [this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Connection", "close");
        Answer a;
        {
          std::lock_guard lock(mutex);
          auto& q = answers[req.path];
          // A path with no script answers 500.
          if (q.empty()) {
            res.status = 500;
            return;
          }
          a = q.front();
          // The last answer is never popped, so it repeats: with {pending, tok-A} the first poll
          // waits, the second gets tok-A, and any later poll would also get tok-A.
          if (q.size() > 1) q.pop_front();
        }
        // The connection is dropped after the lock is released, so other requests are not held up
        // by it.
        if (a.drop) return TlsServer::drop_connection(req);
        res.status = a.status;
        res.set_content(a.body, "application/json");
      });
    // Interval 1 keeps the waits between polls short in every login test.
    script("/oauth/device_authorization",
           {{200, R"({"device_code":"dc-1","user_code":"WDJB-MJHT","verification_uri":"https://kelm.tarmel.ai/oauth/device",)"
                  R"("verification_uri_complete":")" + kLink + R"(","expires_in":600,"interval":1})"}});
    // By default the MCP endpoint confirms every token as Alice's.
    script("/topic/mcp", {{200, kSelf}});

    env = BaseEnv(dir);
    // The peers' variables are laid over the base environment, so the program's requests go
    // through the loopback peers.
    for (const auto& [k, v] : peers.environment()) env[k] = v;
    testing::AddOpenerStandIn(dir, env);
  }

  // Replaces the path's whole queue, discarding anything scripted for it before.
  void script(const std::string& path, std::vector<Answer> a) {
    std::lock_guard lock(mutex);
    answers[path].assign(a.begin(), a.end());
  }

  // Filters the server's record of received requests by path, keeping their order.
  std::vector<tarmel::testing::tls::SeenRequest> seen(const std::string& path) const {
    std::vector<tarmel::testing::tls::SeenRequest> out;
    for (auto& r : server->requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  // The locations the program uses under the temporary directory, derived from its home and config
  // variables.
  std::string pending_path() const { return dir / "config/device_auth_pending.json"; }
  std::string token_path(const std::string& user) const {
    return dir / ("home/Library/Application Support/kelm-cli/" + user + ".enc");
  }
  bool exists(const std::string& path) const {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
  }
  // A pending record as an interrupted login leaves it.
  void write_pending(std::int64_t expires_at = 0) const {
    // The resume tests use the default expires_at of 0 and still poll, while the stale-record test
    // passes a time that the fake clock has passed.
    WriteFile(pending_path(), R"({"device_code":"dc-1","client_id":"kelm-cli-dev","base_url":"https://kelm.tarmel.ai/oauth",)"
                              R"("verification_uri_complete":")" + kLink + R"(","user_code":"WDJB-MJHT","expires_at":)" +
                                  std::to_string(expires_at) + R"(,"interval":1})");
  }

  TempDir dir;
  LoopbackPeers peers;
  TlsServer* server = nullptr;
  std::map<std::string, std::string> env;
  // Guards answers, because handlers run on server threads while the test body calls script.
  std::mutex mutex;
  std::map<std::string, std::deque<Answer>> answers;
};

// Wraps s in the same escape sequences the login output puts around emphasised text, so expected
// outputs can be compared byte for byte.
std::string bold(const std::string& s) { return "\x1b[1m" + s + "\x1b[0m"; }

// Everything a login prints before polling begins: the banner, the link, and the user code.
std::string login_head() {
  return loginBanner() + "\n" + bold("请访问以下链接完成授权：") + "\n\n" + "  \x1b[32m→\x1b[0m  " + bold(kLink) +
         "\n\n  确认码：WDJB-MJHT\n\n";
}

// The rule is 41 columns wide; the title fits between 14 spaces on each side, since 14 + 13 + 14 =
// 41 when each of its four CJK characters takes two columns.
TEST(LoginBanner, CentresTheTitleInTheBox) {
  std::string rule;
  for (int i = 0; i < 41; ++i) rule += "─";
  EXPECT_EQ(loginBanner(), "┌" + rule + "┐\n│" + std::string(14, ' ') + "Kelm 授权登录" + std::string(14, ' ') + "│\n└" +
                               rule + "┘\n");
}

TEST_F(ScriptedService, LoginThenStatusThenLogout) {
  // One pending answer and then the token, so the output shows exactly one still-waiting line.
  script("/oauth/token", {token_code("authorization_pending"), token("tok-A")});
  RunResult r = RunKelm({"auth", "login"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, login_head() +
                       "等待授权中，请访问链接完成授权…\n  尚未授权，继续等待…\nVerifying token…\n"
                       "✓ Logged in as Alice (158148418242)\n");
  EXPECT_EQ(r.err, "");
  // The opener was called once, with the full link.
  EXPECT_EQ(ReadFile(dir / "opened.log"), kLink + "\n");

  // The device code was asked for with the installation's client id, and the new token
  // confirmed with get_self_info before it was kept.
  auto config = tarmel::json::parse(ReadFile(dir / "config/config.json"));
  ASSERT_TRUE(config.ok());
  // The client id is "kelm-cli-" followed by the device id stored in config.json.
  const std::string device_id(config->find("deviceId")->as_string());
  EXPECT_EQ(seen("/oauth/device_authorization").at(0).body, "client_id=kelm-cli-" + device_id);
  auto calls = seen("/topic/mcp");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].headers.find("Authorization")->second, "Bearer tok-A");
  EXPECT_NE(calls[0].body.find(R"("method":"tools/call","params":{"arguments":{},"name":"get_self_info"})"),
            std::string::npos);
  // The configuration is rewritten with the user added, and the pending record is gone after a
  // successful login.
  EXPECT_EQ(ReadFile(dir / "config/config.json"),
            "{\n  \"deviceId\": \"" + device_id +
                "\",\n  \"users\": [\n    {\n      \"userId\": \"158148418242\",\n      \"userName\": \"Alice\"\n    }\n  ]\n}");
  EXPECT_TRUE(exists(token_path("158148418242")));
  EXPECT_FALSE(exists(pending_path()));
  // The token never reaches the keychain tool, only the master key does.
  EXPECT_EQ(ReadFile(dir / "keychain.log").find("tok-A"), std::string::npos);

  // The status JSON comes from the stored token, with appId equal to the client id used for the
  // login.
  r = RunKelm({"auth", "status", "--json"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"ok\": true,\n  \"data\": {\n    \"appId\": \"kelm-cli-" + device_id +
                       "\",\n    \"loggedIn\": true,\n    \"userId\": \"158148418242\",\n    \"userName\": \"Alice\"\n  }\n}\n");

  r = RunKelm({"auth", "logout"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Logged out Alice (158148418242)\n");
  EXPECT_FALSE(exists(token_path("158148418242")));
  // A second logout finds no user and still exits 0.
  r = RunKelm({"auth", "logout"}, env);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Not logged in.\n");
  r = RunKelm({"auth", "status"}, env);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Not logged in. Run `kelm-cli auth login`.\n");
}

TEST_F(ScriptedService, NoWaitThenStatusResumes) {
  // `--no-wait` prints the device codes and stops; `--no-browser` means no opened.log is written.
  RunResult r = RunKelm({"auth", "login", "--no-wait", "--json", "--no-browser"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, login_head() +
                       "{\n  \"ok\": true,\n  \"data\": {\n    \"device_code\": \"dc-1\",\n    \"user_code\": \"WDJB-MJHT\",\n"
                       "    \"verification_uri_complete\": \"" +
                       kLink +
                       "\"\n  }\n}\n"
                       "After completing authorization, run one of:\n  kelm-cli auth status\n"
                       "  kelm-cli auth login --device-code dc-1\n");
  EXPECT_FALSE(exists(dir / "opened.log"));
  ASSERT_TRUE(exists(pending_path()));
  // No token poll happened, and only the pending record remains.
  EXPECT_TRUE(seen("/oauth/token").empty());

  // The service now answers the first poll with a token, so the following status run resumes and
  // completes the login.
  script("/oauth/token", {token("tok-B")});
  r = RunKelm({"auth", "status", "--json"}, env);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "Found pending device authorization, resuming…\n\n  请访问以下链接完成授权：\n  " + kLink +
                       "\n\n等待授权中…\nVerifying token…\n"
                       "{\n  \"ok\": true,\n  \"data\": {\n    \"loggedIn\": true,\n    \"resumed\": true,\n"
                       "    \"userId\": \"158148418242\",\n    \"userName\": \"Alice\"\n  }\n}\n");
  EXPECT_FALSE(exists(pending_path()));
  EXPECT_TRUE(exists(token_path("158148418242")));
}

TEST_F(ScriptedService, ResumingWithADeviceCodeKeepsAPendingRecord) {
  auto at = env;
  at["KELM_CLI_FAKE_TIME"] = "1700000000";
  // The fake clock makes expires_at in the written record predictable.
  RunResult r = RunKelm({"auth", "login", "--device-code", "dc-9", "--no-wait", "--json"}, at);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Resuming authorization polling…\n"
            "{\n  \"ok\": true,\n  \"data\": {\n    \"device_code\": \"dc-9\",\n    \"user_code\": \"\",\n"
            "    \"verification_uri_complete\": \"\"\n  }\n}\n"
            "After completing authorization, run one of:\n  kelm-cli auth status\n"
            "  kelm-cli auth login --device-code dc-9\n");
  auto config = tarmel::json::parse(ReadFile(dir / "config/config.json"));
  ASSERT_TRUE(config.ok());
  // The record takes an empty link and user code, and the interval 5 shown here, when only a
  // device code is given.
  EXPECT_EQ(ReadFile(pending_path()),
            R"({"device_code":"dc-9","client_id":"kelm-cli-)" + std::string(config->find("deviceId")->as_string()) +
                R"(","base_url":"https://kelm.tarmel.ai/oauth","verification_uri_complete":"","user_code":"",)"
                R"("expires_at":1700000330,"interval":5})");
  // With `--no-wait`, nothing is sent to the service at all, not even the device authorization
  // request.
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(ScriptedService, ABrowserThatCannotBeOpenedOnlyWarns) {
  auto no_opener = env;
  // With an empty PATH no opener can be found, and the login still succeeds with only a warning on
  // stderr.
  no_opener["PATH"] = dir / "empty";
  RunResult r = RunKelm({"auth", "login", "--no-wait"}, no_opener);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("warning: 自动打开浏览器失败，请手动访问上方链接: open browser: ", 0), 0u) << r.err;
  EXPECT_EQ(r.out.rfind(login_head(), 0), 0u) << r.out;
}

TEST_F(ScriptedService, AStalePendingRecordIsDroppedAtTheFakeTime) {
  // The record expires at 2000000000 and the fake clock reads one second later, so status drops it
  // without polling and reports no user.
  write_pending(2'000'000'000);
  auto at = env;
  at["KELM_CLI_FAKE_TIME"] = "2000000001";
  RunResult r = RunKelm({"auth", "status", "--json"}, at);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"ok\": true,\n  \"data\": {\n    \"loggedIn\": false,\n    \"reason\": \"no user\"\n  }\n}\n");
  EXPECT_FALSE(exists(pending_path()));
  EXPECT_TRUE(seen("/oauth/token").empty());
}

// ---- every way a login can fail, and its exit code

class AuthFailure;

// One failing run: its arguments, the setup it needs, and the expected exit code, error envelope
// and pending-record state.
struct FailureCase {
  const char* name;
  std::vector<const char*> args;
  std::function<void(AuthFailure&)> arrange;
  int code;
  const char* type;     // of the JSON error envelope
  const char* message;  // exact, or a prefix when it ends in a blank
  const char* hint;
  bool pending_after;   // whether device_auth_pending.json is there afterwards
};

// Gives gtest the case's name to print in failure messages instead of raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The using-declarations make the fixture's protected helpers public, so the lambdas in kFailures,
// which are not members, can call them; temp() exposes dir for the same reason.
class AuthFailure : public ScriptedService, public ::testing::WithParamInterface<FailureCase> {
 public:
  // Lets the cases reach the fixture's helpers.
  using ScriptedService::script;
  using ScriptedService::write_pending;
  const TempDir& temp() const { return dir; }
};

const char* kLoginAgain = "run `kelm-cli auth login` to try again";
const char* kStatusAgain = "run `kelm-cli auth status` to try again";

const FailureCase kFailures[] = {
    {"DeviceCodeRefused", {"auth", "login"},
     [](AuthFailure& f) {
       f.script("/oauth/device_authorization", {{503, "service down"}});
     },
     1, "network", "request device code: unexpected HTTP 503: service down",
     "check your network connection and try again", false},
    {"DeviceCodeConnectionBroken", {"auth", "login"},
     [](AuthFailure& f) {
       // Status 0 is never sent: drop closes the connection before any reply.
       f.script("/oauth/device_authorization", {{0, "", true}});
     },
     1, "network", "request device code: device_authorization request: ",
     "check your network connection and try again", false},
    {"LoginDenied", {"auth", "login", "--no-browser"},
     [](AuthFailure& f) { f.script("/oauth/token", {token_code("access_denied")}); },
     11, "auth", "用户已拒绝授权", kLoginAgain, true},
    {"ResumeDenied", {"auth", "status"},
     [](AuthFailure& f) {
       f.write_pending();
       f.script("/oauth/token", {token_code("authorization_pending"), token_code("access_denied")});
     },
     11, "auth", "用户已拒绝授权", kStatusAgain, false},
    {"ResumeExpired", {"auth", "status"},
     [](AuthFailure& f) {
       f.write_pending();
       f.script("/oauth/token", {token_code("expired_token")});
     },
     11, "auth", "授权码已过期，请重新运行 `kelm-cli auth login`", kStatusAgain, false},
    {"ResumeOddAnswerKeepsTheRecord", {"auth", "status"},
     [](AuthFailure& f) {
       f.write_pending();
       // An answer that does not decode is not treated as final, so the record is kept for another
       // try.
       f.script("/oauth/token", {{502, "<html>bad gateway</html>"}});
     },
     11, "auth", "decode token response: ", kStatusAgain, true},
    {"TokenNotConfirmed", {"auth", "login", "--no-browser"},
     [](AuthFailure& f) {
       f.script("/oauth/token", {token("tok-X")});
       // The token is issued but fails verification, so the login fails with exit 11 and the
       // pending record survives.
       f.script("/topic/mcp", {{401, R"({"msg":"token expired"})"}});
     },
     11, "auth", "get_self_info failed: authentication failed: token expired — run `kelm-cli auth login`",
     "the token was issued but could not be verified — run `kelm-cli auth login` to try again", true},
    {"SelfInfoWithoutAnId", {"auth", "login", "--no-browser"},
     [](AuthFailure& f) {
       f.script("/oauth/token", {token("tok-X")});
       f.script("/topic/mcp", {{200, R"({"result":{"structuredContent":{"user":{"user_id":null,"name":"A"}}}})"}});
     },
     11, "auth", "get_self_info failed: missing 'user_id' in get_self_info response",
     "the token was issued but could not be verified — run `kelm-cli auth login` to try again", true},
    {"StatusWithAReplacedKeychainItem", {"auth", "status"},
     [](AuthFailure& f) {
       // User 42 with a token file that exists but cannot be opened with the keychain's key: this
       // is a read error, not a missing token.
       WriteFile(f.temp() / "config/config.json", R"({"deviceId":"d","users":[{"userId":"42","userName":"Alice"}]})");
       // A token sealed under a key that is no longer the keychain's.
       WriteFile(f.temp() / "home/Library/Application Support/kelm-cli/42.enc", std::string(60, '\x5a'));
       WriteFile(f.temp() / "keychain",
                 "kelm-cli\tmaster.key\tkelm-cli:base64:v1AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n");
     },
     11, "auth", "could not read stored token for user 42: ",
     "check your local credential store and try `kelm-cli auth login` again", false},
    {"DamagedPendingRecord", {"auth", "status"},
     [](AuthFailure& f) {
       // A truncated record gives an internal error (exit 5) and stays on disk.
       WriteFile(f.temp() / "config/device_auth_pending.json", "{\"device_code\":");
     },
     5, "internal", "load pending device auth: decode pending device auth: ", nullptr, true},
    {"DamagedConfig", {"auth", "login"},
     [](AuthFailure& f) { WriteFile(f.temp() / "config/config.json", "{oops"); }, 5,
     "internal", "load config: parsing config ", nullptr, false},
};

TEST_P(AuthFailure, ExitCodeAndEnvelope) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  RunResult r = RunKelm(std::vector<std::string>(c.args.begin(), c.args.end()), env);
  EXPECT_EQ(r.code, c.code) << r.err;
  // Every failure prints a JSON envelope on stderr, which is parsed here.
  auto doc = tarmel::json::parse(r.err);
  ASSERT_TRUE(doc.ok()) << r.err;
  EXPECT_FALSE(doc->find("ok")->as_bool());
  const auto* e = doc->find("error");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->find("type")->as_string()), c.type);
  const std::string message(e->find("message")->as_string()), want(c.message);
  // A message ending in a blank is a prefix, for example "decode token response: ", whose
  // remainder comes from the parser.
  if (want.back() == ' ')
    EXPECT_EQ(message.rfind(want, 0), 0u) << message;
  else
    EXPECT_EQ(message, want);
  const auto* hint = e->find("hint");
  // A null hint means the envelope must have no hint key at all.
  if (c.hint)
    EXPECT_EQ(hint ? std::string(hint->as_string()) : "<none>", c.hint);
  else
    EXPECT_EQ(hint, nullptr);
  EXPECT_EQ(exists(pending_path()), c.pending_after);
  // A failed login keeps no token and records no account.
  if (c.code != 11 || std::string(c.args[1]) == "login") {
    EXPECT_FALSE(exists(token_path("158148418242")));
    EXPECT_EQ(ReadFile(dir / "config/config.json").find("158148418242"), std::string::npos);
  }
}

// Each instance is named after its case, for example
// Paths/AuthFailure.ExitCodeAndEnvelope/LoginDenied.
INSTANTIATE_TEST_SUITE_P(Paths, AuthFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kelm::cmd

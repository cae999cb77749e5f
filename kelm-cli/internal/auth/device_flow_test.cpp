// The device flow against a scripted OAuth server on loopback, reached by the service's
// host name through the CONNECT proxy. The waits between requests are recorded on a
// fake clock instead of slept, so long intervals cost nothing.
#include "kelm-cli/internal/auth/device_flow.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <deque>
#include <mutex>

#include "kelm-cli/internal/build/build.hpp"
#include "kelm-cli/test_flood.hpp"
#include "kelm-cli/test_support.hpp"
#include "testing/tls/loopback_peers.hpp"

namespace kelm::auth {
namespace {

using namespace std::chrono_literals;
using tarmel::testing::tls::LoopbackPeers;
using tarmel::testing::tls::TlsServer;

// One scripted answer: a status and a JSON body, or a dropped connection.
struct Answer {
  // dropped() sets 0 here, since no reply is sent at all.
  int status = 200;
  std::string body;
  // Closes the connection without any reply; the client reports this as a connection failure, and
  // the retry rule treats it as transient.
  bool drop = false;
  bool hold = false;  // answer only once the test releases the server
  bool flood = false;  // a body of white space far over what a client takes
};
Answer pending() { return {400, R"({"error":"authorization_pending"})"}; }
// The code is spliced into the JSON unescaped, so it must not hold quotes or backslashes.
Answer code(const std::string& c) { return {400, R"({"error":")" + c + R"("})"}; }
// The extra token_type key shows that unknown keys beside access_token are accepted.
Answer token(const std::string& t = "tok-1") { return {200, R"({"access_token":")" + t + R"(","token_type":"Bearer"})"}; }
Answer dropped() { return {0, "", true}; }
Answer flooded() { return {200, "", false, false, true}; }

// A TLS loopback server answers both OAuth endpoints from two queues, which each test fills with
// script_device and script_token; the server's requests and the fake waits are recorded for
// checks.
class DeviceFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = peers.start();
    ASSERT_TRUE(started.ok()) << started.error();
    auto s = peers.serve({"kelm.tarmel.ai"});
    ASSERT_TRUE(s.ok()) << s.error();
    server = *s;
    for (const char* path : {"/oauth/device_authorization", "/oauth/token"}) {
      // Each endpoint pops the front answer of its own queue. An empty queue answers 500, so a
      // test that makes more requests than it scripted fails instead of getting a stale answer.
      server->post(path, [this](const httplib::Request& req, httplib::Response& res) {
        // A fresh connection for every request: libcurl silently sends again on a
        // fresh one when a kept-alive connection breaks, which would hide the drops.
        res.set_header("Connection", "close");
        Answer a;
        {
          // Held only around the queue; dropping, holding and flooding happen after the lock is
          // released, so a held reply does not block the test's script_ calls.
          std::lock_guard lock(mutex);
          auto& q = req.path == "/oauth/token" ? token_answers : device_answers;
          if (q.empty()) {
            res.status = 500;
            return;
          }
          a = q.front();
          q.pop_front();
        }
        if (a.drop) return TlsServer::drop_connection(req);
        // Blocks this reply until server->release() is called, so a client with a short timeout
        // gives up first.
        if (a.hold) server->hold();
        res.status = a.status;
        // Streams white space past the client's body cap, so the reply head arrives but the body
        // read fails.
        if (a.flood) return kelm::testing::Flood(res, "application/json", " ");
        res.set_content(a.body, "application/json");
      });
    }
    peers.apply_environment();
    flow = NewDeviceFlow();
    // now returns the fixture's clock, and sleep records each wait and advances that clock, so
    // PollToken's deadline checks see time pass with no real sleeping. This sleep never fails, so
    // cancellation is not exercised through it.
    flow.now = [this] { return clock; };
    flow.sleep = [this](std::chrono::milliseconds d, const Context&) -> Status {
      waits.push_back(d);
      clock += d;
      return {};
    };
  }

  void script_token(std::vector<Answer> answers) {
    std::lock_guard lock(mutex);
    token_answers.assign(answers.begin(), answers.end());
  }
  void script_device(std::vector<Answer> answers) {
    std::lock_guard lock(mutex);
    device_answers.assign(answers.begin(), answers.end());
  }

  // The device code holds a space and a slash so the last request body shows form encoding
  // (dev+code%2F1). The context is null, and progress lines are collected in order.
  Result<TokenResponse> poll(std::int64_t expires_in, std::int64_t interval) {
    DeviceAuthResponse r;
    r.DeviceCode = "dev code/1";
    r.ExpiresIn = expires_in;
    r.Interval = interval;
    return flow.PollToken(nullptr, req, r, [this](const std::string& line) { progress.push_back(line); });
  }

  // Whole seconds of each recorded wait: 2000 ms becomes 2, and any part below a second is
  // dropped.
  std::vector<long> wait_seconds() const {
    std::vector<long> s;
    for (auto w : waits) s.push_back(static_cast<long>(w.count() / 1000));
    return s;
  }

  LoopbackPeers peers;
  TlsServer* server = nullptr;
  DeviceFlow flow;
  DeviceAuthRequest req{"kelm-cli-abc", std::string(build::DefaultBaseURL)};
  std::mutex mutex;
  std::deque<Answer> device_answers, token_answers;
  // Starts at the steady clock's epoch and is never reset; only its distance from each call's
  // deadline matters.
  std::chrono::steady_clock::time_point clock{};
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::string> progress;
};

// The reply's interval of 0 comes back as 5, and the only body field sent is client_id, with no
// Authorization header.
TEST_F(DeviceFlowTest, RequestsADeviceCode) {
  script_device({{200, R"({"device_code":"D","user_code":"U-1","verification_uri":"https://x/device",)"
                       R"("verification_uri_complete":"https://x/device?user_code=U-1","expires_in":600,"interval":0})"}});
  auto r = flow.RequestDeviceCode(nullptr, req);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->DeviceCode, "D");
  EXPECT_EQ(r->UserCode, "U-1");
  EXPECT_EQ(r->VerificationURIComplete, "https://x/device?user_code=U-1");
  EXPECT_EQ(r->ExpiresIn, 600);
  EXPECT_EQ(r->Interval, 5);
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/oauth/device_authorization");
  EXPECT_EQ(seen[0].body, "client_id=kelm-cli-abc");
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].headers.count("Authorization"), 0u);
}

TEST_F(DeviceFlowTest, DeviceCodeFailures) {
  // Expected texts ending in a space are prefixes, since the rest comes from the JSON reader or
  // the HTTP layer. The string interval, the non-JSON body and the array [1] each fail decoding,
  // and an empty error string falls back to the raw body.
  const std::pair<Answer, const char*> cases[] = {
      {{400, R"({"error":"invalid_client"})"}, "oauth error invalid_client (HTTP 400)"},
      {{401, R"({"error":"invalid_client","error_description":"unknown client"})"},
       "oauth error invalid_client: unknown client (HTTP 401)"},
      {{400, "<html>bad</html>"}, "unexpected HTTP 400: <html>bad</html>"},
      {{400, R"({"error":""})"}, R"(unexpected HTTP 400: {"error":""})"},
      {{200, R"({"device_code":"","expires_in":5})"}, "server returned empty device_code"},
      {{200, R"({"device_code":"D","interval":"5"})"}, "decode device_authorization response: "},
      {{200, "not json"}, "decode device_authorization response: "},
      {{200, "[1]"}, "decode device_authorization response: "},
      {dropped(), "device_authorization request: "},
      {flooded(), "read device_authorization response: reply body larger than 67108864 bytes"},
  };
  // The flow's own client, with time enough to read past the size limit on a busy machine.
  tarmel::http::ClientOptions o = flow.httpClient->options();
  o.timeout = 120s;
  flow.httpClient = std::make_shared<const tarmel::http::Client>(o);
  // Each case scripts a single answer; assign replaces whatever an earlier case left in the queue.
  for (const auto& [answer, want] : cases) {
    SCOPED_TRACE(want);
    script_device({answer});
    auto r = flow.RequestDeviceCode(nullptr, req);
    ASSERT_FALSE(r.ok());
    const std::string w = want;
    if (w.back() == ' ')
      EXPECT_EQ(r.error().text().rfind(w, 0), 0u) << r.error().text();
    else
      EXPECT_EQ(r.error().text(), w);
  }
}

// Each script of token answers, the interval and lifetime it is polled with, and what
// comes of it: the waits (seconds), the progress lines and the result.
struct PollCase {
  const char* name;
  std::vector<Answer> answers;
  std::int64_t expires_in, interval;
  // One entry per sleep, in seconds, including the wait before a final failing request.
  std::vector<long> waits;
  std::vector<std::string> progress;
  const char* result;  // "token:<t>" or the error text
};

TEST_F(DeviceFlowTest, PollingAnswers) {
  const std::string slow = "请求过于频繁，";
  // Trace of the first case: wait 5 then pending; wait 5 then slow_down, which raises the interval
  // to 10; wait 10 then the token. With interval 90, slow_down gives min(95, 60) = 60. The flooded
  // reply is a read failure, not a transient one, so no 2 s wait follows and the scripted token is
  // never asked for. The 502 HTML body fails parsing, since status is not looked at.
  const PollCase cases[] = {
      {"pending, slow down, token",
       {pending(), code("slow_down"), token("T")},
       600,
       5,
       {5, 5, 10},
       {"尚未授权，继续等待…", slow + "10 秒后重试…"},
       "token:T"},
      {"slow down raises the interval by 5 up to 60",
       {code("slow_down"), code("slow_down"), code("slow_down"), code("slow_down"), code("slow_down"),
        code("slow_down"), code("slow_down"), code("slow_down"), code("slow_down"), code("slow_down"),
        code("slow_down"), code("slow_down"), token()},
       10000,
       5,
       {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 60},
       {slow + "10 秒后重试…", slow + "15 秒后重试…", slow + "20 秒后重试…", slow + "25 秒后重试…",
        slow + "30 秒后重试…", slow + "35 秒后重试…", slow + "40 秒后重试…", slow + "45 秒后重试…",
        slow + "50 秒后重试…", slow + "55 秒后重试…", slow + "60 秒后重试…", slow + "60 秒后重试…"},
       "token:tok-1"},
      {"an interval above 60 stays until slow down", {pending(), code("slow_down"), token()}, 1000, 90,
       {90, 90, 60}, {"尚未授权，继续等待…", slow + "60 秒后重试…"}, "token:tok-1"},
      {"denied", {pending(), code("access_denied")}, 600, 1, {1, 1}, {"尚未授权，继续等待…"}, "用户已拒绝授权"},
      {"expired token", {code("expired_token")}, 600, 1, {1}, {}, "授权码已过期，请重新运行 `kelm-cli auth login`"},
      {"another code", {code("invalid_grant")}, 600, 1, {1}, {}, "token 接口返回异常: invalid_grant"},
      {"empty error beside a token", {{200, R"({"error":"","access_token":"E"})"}}, 600, 1, {1}, {}, "token:E"},
      {"a token with status 400 still counts", {{400, R"({"access_token":"S"})"}}, 600, 1, {1}, {}, "token:S"},
      {"empty access token", {{200, R"({"access_token":""})"}}, 600, 1, {1}, {}, "server returned empty access_token"},
      {"access token not a text", {{200, R"({"access_token":5})"}}, 600, 1, {1}, {}, "decode token: "},
      {"not json", {{502, "<html>gateway</html>"}}, 600, 1, {1}, {}, "decode token response: "},
      {"a reply too large to take, not tried again", {flooded(), token()}, 600, 1, {1}, {},
       "read token response: reply body larger than 67108864 bytes"},
      {"the deadline passes between polls", {pending(), pending(), token()}, 12, 5, {5, 5, 5},
       {"尚未授权，继续等待…", "尚未授权，继续等待…"}, "device code expired — run `kelm-cli auth login` to start over"},
      {"no lifetime: expired after the first wait", {token()}, 0, 5, {5}, {},
       "device code expired — run `kelm-cli auth login` to start over"},
  };
  // The token queue is reassigned for every case, so unused answers, like the token after the
  // flood, never reach the next case. The clock keeps running, which is harmless because each
  // PollToken takes its deadline from now() at its start.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_token(c.answers);
    waits.clear();
    progress.clear();
    auto r = poll(c.expires_in, c.interval);
    EXPECT_EQ(wait_seconds(), c.waits);
    EXPECT_EQ(progress, c.progress);
    // A token and an error text go through one comparison, so a token shows up as "token:"
    // followed by its value.
    const std::string got = r.ok() ? "token:" + r->AccessToken : r.error().text();
    const std::string want = c.result;
    if (want.back() == ' ')
      EXPECT_EQ(got.rfind(want, 0), 0u) << got;
    else
      EXPECT_EQ(got, want);
  }
  // Fields in alphabetical order, form-encoded.
  auto seen = server->requests();
  // Only the last token request is checked, since every poll sends the same fields.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().path, "/oauth/token");
  EXPECT_EQ(seen.back().body,
            "client_id=kelm-cli-abc&device_code=dev+code%2F1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_"
            "code");
}

TEST_F(DeviceFlowTest, TransientFailuresAreRetried) {
  // One 1 s interval wait, then a 2 s wait after each of the three drops; the fourth attempt gets
  // the token.
  script_token({dropped(), dropped(), dropped(), token("after-three")});
  auto r = poll(600, 1);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->AccessToken, "after-three");
  EXPECT_EQ(wait_seconds(), (std::vector<long>{1, 2, 2, 2}));

  // Four drops use up all four attempts, each followed by a 2 s wait; the fifth answer is never
  // asked for.
  script_token({dropped(), dropped(), dropped(), dropped(), token()});
  waits.clear();
  r = poll(600, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("token request failed after 3 retries: token request: ", 0), 0u)
      << r.error().text();
  // Still transient after wrapping, because Unwrap reaches the netError node whose kind is a
  // connection failure.
  EXPECT_TRUE(isTransientNetworkError(r.error()));
  EXPECT_EQ(wait_seconds(), (std::vector<long>{1, 2, 2, 2, 2}));
}

// A timeout has neither connect nor transfer kind, so it must come back on the first attempt with
// no retry wait.
TEST_F(DeviceFlowTest, ATimeOutIsNotRetried) {
  // Held past a short limit of the client.
  tarmel::http::ClientOptions o;
  o.timeout = 300ms;
  flow.httpClient = std::make_shared<const tarmel::http::Client>(o);
  Answer late = token("late");
  late.hold = true;
  script_token({late, token()});
  // Called directly, so no poll interval is waited either; an empty waits list then proves no
  // retry delay ran.
  auto r = flow.pollOnceWithRetry(nullptr, req, "D");
  // Released after the call so the held handler can finish before the server stops.
  server->release();
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(isTransientNetworkError(r.error())) << r.error().text();
  EXPECT_TRUE(waits.empty());
}

// Errors made from text carry no netError, so only the text rules decide: "Broken pipe" and
// "Connection reset" match in any case, "EOF" matches exactly, and the timeout message matches
// none.
TEST(DeviceFlow, TransientErrorTexts) {
  const std::pair<const char*, bool> cases[] = {
      {"token request: unexpected EOF", true},
      {"token request: read tcp: connection reset by peer", true},
      {"token request: Send failure: Broken pipe", true},
      {"token request: Connection reset by peer", true},
      {"token request: Operation timed out after 15000 milliseconds", false},
      {"decode token response: expected value", false},
  };
  for (const auto& [text, transient] : cases) EXPECT_EQ(isTransientNetworkError(Error::New(text)), transient) << text;
}

TEST(DeviceFlow, WaitsEndWithTheContext) {
  auto cancel = std::make_shared<tarmel::http::Cancel>();
  // Cancelled before the call, so the loop body never runs and the 10 s wait returns at once.
  cancel->cancel();
  const auto start = std::chrono::steady_clock::now();
  auto st = sleepContext(10s, cancel);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "context canceled");
}

// ---- the pending record

class PendingRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KELM_CLI_CONFIG_DIR", (dir / "config").c_str(), 1);
    ::unsetenv("KELM_CLI_FAKE_TIME");
    // nowUnix is pinned to the fixture's now, and the fake-time variable is cleared as well; the
    // config directory points into the temporary directory.
    nowUnix = [this] { return now; };
  }
  // nowUnix is global, so it must be restored for the tests that follow.
  void TearDown() override { nowUnix = timeNowUnix; }

  testing::TempDir dir;
  std::int64_t now = 1'700'000'000;
};

TEST_F(PendingRecord, SavedWholeAndReadBack) {
  // The interval of 0 must be stored as 5, and expires_at as 1,700,000,000 + 600 + 30 =
  // 1,700,000,630.
  DeviceAuthResponse r{"D<1>", "U&2", "https://kelm.tarmel.ai/oauth/device?user_code=U&2", 600, 0};
  ASSERT_TRUE(SavePendingDevice(&r, {"kelm-cli-x", "https://kelm.tarmel.ai/oauth"}).ok());
  const std::string path = dir / "config/device_auth_pending.json";
  EXPECT_EQ(testing::ReadFile(path),
            R"({"device_code":"D\u003c1\u003e","client_id":"kelm-cli-x","base_url":"https://kelm.tarmel.ai/oauth",)"
            R"("verification_uri_complete":"https://kelm.tarmel.ai/oauth/device?user_code=U\u00262",)"
            R"("user_code":"U\u00262","expires_at":1700000630,"interval":5})");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto p = LoadPendingDevice();
  ASSERT_TRUE(p.ok() && *p);
  EXPECT_EQ((*p)->DeviceCode, "D<1>");
  EXPECT_EQ((*p)->UserCode, "U&2");
  EXPECT_EQ((*p)->Interval, 5);

  // The record is still good in its last second, stale after it, and then gone.
  now = 1'700'000'630;
  ASSERT_TRUE(LoadPendingDevice().ok() && *LoadPendingDevice());
  now += 1;
  p = LoadPendingDevice();
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(*p);
  struct stat gone{};
  EXPECT_NE(::stat(path.c_str(), &gone), 0);
  EXPECT_TRUE(DeletePendingDevice().ok());  // a missing record is no error
  // A null response fails before any path or file work.
  EXPECT_EQ(SavePendingDevice(nullptr, {}).error().text(), "nil device auth response");
}

TEST_F(PendingRecord, NoExpiryAndDamage) {
  const std::string path = dir / "config/device_auth_pending.json";
  // expires_at 0 and -1 never expire, because only positive values are compared with the clock;
  // the truncated object after them must fail decoding.
  testing::WriteFile(path, R"({"device_code":"D","expires_at":0})");
  auto p = LoadPendingDevice();
  ASSERT_TRUE(p.ok() && *p);
  testing::WriteFile(path, R"({"device_code":"D","expires_at":-1})");
  ASSERT_TRUE(LoadPendingDevice().ok() && *LoadPendingDevice());
  testing::WriteFile(path, R"({"device_code":"D",)");
  p = LoadPendingDevice();
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().text().rfind("decode pending device auth: ", 0), 0u) << p.error().text();
}

TEST(FakeTime, OnlyAPositiveNumberReplacesTheClock) {
  const std::int64_t real = static_cast<std::int64_t>(std::time(nullptr));
  // -1 marks a fallback to the real clock, checked within 5 s of a reading taken before the loop.
  // "0" and "" are skipped before parsing; "-5" parses but is not positive; "abc" has no digits;
  // the 20-digit value overflows.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"1234", 1234}, {"  42xyz", 42}, {"+7", 7}, {"0", -1}, {"-5", -1}, {"abc", -1}, {"", -1},
      {"99999999999999999999", -1},
  };
  for (const auto& [value, want] : cases) {
    ::setenv("KELM_CLI_FAKE_TIME", value, 1);
    const std::int64_t got = timeNowUnix();
    if (want > 0)
      EXPECT_EQ(got, want) << value;
    else
      EXPECT_NEAR(static_cast<double>(got), static_cast<double>(real), 5.0) << value;
  }
  ::unsetenv("KELM_CLI_FAKE_TIME");
}

}  // namespace
}  // namespace kelm::auth

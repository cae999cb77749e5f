// The bridge host as a browser runs it: the built tarmel-web-bridge under the scripted
// extension, talked to over its socket as a client does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bridge/local_transport.hpp"
#include "bridge/native_messaging.hpp"
#include "bridge/registry.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "testing/planted.hpp"
#include "testing/scripted_extension/harness.hpp"

namespace tarmel::bridge::host {
namespace {

namespace fs = std::filesystem;
using json::JsonValue;
using testing::ScriptedBridge;
using testing::ScriptedBridgeOptions;
using namespace std::chrono_literals;

JsonValue parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : JsonValue();
}

std::string text_of(const JsonValue* v) { return v && v->is_string() ? std::string(v->as_string()) : "<none>"; }

// A reply's error code and message (or "ok").
std::string outcome(const platform::Result<std::string>& reply) {
  if (!reply) return "no reply: " + reply.error().message;
  const JsonValue v = parse(*reply);
  if (v.find("ok") && v.find("ok")->as_bool()) return "ok";
  const JsonValue* e = v.find("error");
  return e ? text_of(e->find("code")) + ": " + text_of(e->find("message")) : "malformed";
}

std::string registry_path(const ScriptedBridge& b) { return b.config_dir() + "/bridge-registry.json"; }

std::vector<protocol::BridgeRegistryEntry> entries(const ScriptedBridge& b) {
  auto r = registry::read_registry_from_path(registry_path(b));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? r->entries : std::vector<protocol::BridgeRegistryEntry>{};
}

mode_t mode_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::size_t count(const std::vector<std::string>& names, std::string_view name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

// No command reached the extension: the next frame it sees is the pong to a probe.
void expect_no_commands(ScriptedBridge& b) {
  b.send("ping probe");
  auto frame = b.wait_for("frame");
  ASSERT_TRUE(frame);
  EXPECT_EQ(text_of(parse(*frame).find("requestId")), "probe") << *frame;
}

// Script lines and the host's commands reach the extension on separate inputs: a ping
// after the line, answered, shows the line is in force before the next request.
void send_and_settle(ScriptedBridge& b, std::string_view line) {
  b.send(line);
  b.send("ping settled");
  for (;;) {
    auto frame = b.wait_for("frame");
    ASSERT_TRUE(frame) << "no pong after: " << line;
    const JsonValue v = parse(*frame);
    if (text_of(v.find("type")) == "pong" && text_of(v.find("requestId")) == "settled") return;
  }
}

// Reads from `fd` give up after `limit` instead of waiting for ever on a host that
// never answers.
void limit_reads(int fd, std::chrono::seconds limit) {
  timeval tv{static_cast<time_t>(limit.count()), 0};
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
}

class BridgeHostProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::ignore_sigpipe(); }
};

TEST_F(BridgeHostProcess, StatusIsAnsweredByTheHostItself) {
  ScriptedBridge b;
  ASSERT_TRUE(b.ok()) << b.failure();
  auto reply = b.request(R"({"type":"status"})");
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  EXPECT_EQ(*reply, R"({"ok":true,"data":{"connected":true,"pid":)" + std::to_string(b.host_pid()) + R"(},"error":null})");
  const auto names = b.log_event_names();
  EXPECT_EQ(count(names, "browser_command.sent"), 0u);
  EXPECT_EQ(names.back(), "local_response.sent");
  expect_no_commands(b);
}

TEST_F(BridgeHostProcess, BadEnvelopesAndTokensAreRefused) {
  ScriptedBridge b;
  ASSERT_TRUE(b.ok()) << b.failure();
  const std::string envelope_text = "INVALID_REQUEST: local request must be a {\"authToken\": \"...\", \"request\": ...} envelope: ";
  std::string wrong_last = b.token();
  wrong_last.back() = wrong_last.back() == 'a' ? 'b' : 'a';
  struct Case {
    std::string bytes;
    std::string expect;
    const char* event;
  } cases[] = {
      {R"({"authToken":")" + b.token().substr(0, 63) + R"(","request":{"type":"status"}})",
       "UNAUTHENTICATED: auth token does not match the registered bridge", "local_request.unauthenticated"},
      {R"({"authToken":")" + wrong_last + R"(","request":{"type":"status"}})",
       "UNAUTHENTICATED: auth token does not match the registered bridge", "local_request.unauthenticated"},
      {R"({"request":{"type":"status"}})", envelope_text + "missing field `authToken` at line 1 column 29",
       "local_request.envelope_parse_failed"},
      {"", envelope_text + "EOF while parsing a value at line 1 column 0", "local_request.envelope_parse_failed"},
      {"garbage", envelope_text + "expected value at line 1 column 1", "local_request.envelope_parse_failed"},
      {R"({"authToken":")" + b.token() + R"(","request":{"type":"fly"}})", "", "local_request.envelope_parse_failed"},
      {R"({"authToken":")" + b.token() + R"(","request":{"type":"batch","params":{"steps":[{"type":"status"}]}}})", "",
       "local_request.envelope_parse_failed"},
  };
  for (const auto& c : cases) {
    const auto before = b.log_event_names().size();
    const std::string got = outcome(b.exchange(c.bytes));
    if (c.expect.empty())
      EXPECT_EQ(got.rfind(envelope_text, 0), 0u) << got;
    else
      EXPECT_EQ(got, c.expect) << c.bytes;
    const auto names = b.log_event_names();
    ASSERT_EQ(names.size(), before + 1) << c.bytes;  // only its own event
    EXPECT_EQ(names.back(), c.event);
  }
  const auto events = b.log_events();
  EXPECT_EQ(text_of(events.back().find("error")).rfind("unknown variant `fly`", 0), std::string::npos);
  expect_no_commands(b);
}

TEST_F(BridgeHostProcess, RequestsUpTo8MiB) {
  ScriptedBridge b;
  ASSERT_TRUE(b.ok()) << b.failure();
  std::string envelope = R"({"authToken":")" + b.token() + R"(","request":{"type":"status"}})";
  envelope.append(8388608 - envelope.size(), ' ');
  EXPECT_EQ(outcome(b.exchange(envelope)), "ok");
  envelope += ' ';
  EXPECT_EQ(outcome(b.exchange(envelope)),
            "INVALID_REQUEST: local request read failed: local request exceeded 8388608 byte cap");
  EXPECT_EQ(b.log_event_names().back(), "local_request.read_failed");
}

// A request that arrives in parts, with pauses between them, is read whole; so is one
// whose client shuts its side before the host looks.
TEST_F(BridgeHostProcess, RequestsArrivingInPartsAreReadWhole) {
  ScriptedBridge b;
  ASSERT_TRUE(b.ok()) << b.failure();
  const std::string envelope = R"({"authToken":")" + b.token() + R"(","request":{"type":"status"}})";
  const std::string expected =
      R"({"ok":true,"data":{"connected":true,"pid":)" + std::to_string(b.host_pid()) + R"(},"error":null})";
  for (const std::size_t parts : {1u, 2u, 5u}) {
    SCOPED_TRACE(parts);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, b.socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::size_t step = envelope.size() / parts + 1;
    for (std::size_t at = 0; at < envelope.size(); at += step) {
      const std::size_t n = std::min(step, envelope.size() - at);
      ASSERT_EQ(::write(fd, envelope.data() + at, n), static_cast<ssize_t>(n));
      if (parts > 1) std::this_thread::sleep_for(30ms);
    }
    ::shutdown(fd, SHUT_WR);
    limit_reads(fd, 10s);
    std::string reply;
    char buf[4096];
    ssize_t got;
    while ((got = ::read(fd, buf, sizeof buf)) > 0) reply.append(buf, static_cast<std::size_t>(got));
    ::close(fd);
    EXPECT_EQ(reply, expected);
  }
}

TEST_F(BridgeHostProcess, AForwardedReadPassesThroughUnchanged) {
  const std::string page = R"({"text":"héllo \"world\"","chunks":[{"i":1,"f":2.5,"n":null}],"big":18446744073709551615})";
  ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready dev-1 9.9.9 chrome", "on readPage data " + page}));
  ASSERT_TRUE(b.ok()) << b.failure();
  auto reply = b.request(R"({"type":"read","params":{"url":"https://example.test/","timeoutMs":200,"format":"text"}})");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, "{\"ok\":true,\"data\":" + json::to_compact(parse(page)) + ",\"error\":null}");
  const auto command = b.next_command();
  ASSERT_TRUE(command);
  EXPECT_EQ(text_of(command->find("command")), "readPage");
  EXPECT_EQ(json::to_compact(*command->find("params")),
            R"({"format":"text","timeoutMs":200,"url":"https://example.test/"})");
  std::vector<std::string> names = b.log_event_names();
  names.erase(names.begin(), names.begin() + 2);  // started, connected
  EXPECT_EQ(names, (std::vector<std::string>{"local_request.received", "browser_command.sent",
                                             "browser_command.result_received", "local_response.sent"}));
  // A search reaches the extension as a read of the engine's result page.
  ASSERT_TRUE(b.request(R"({"type":"search","params":{"query":"a b","engine":"bing","timeoutMs":7}})").ok());
  const auto search = *b.next_command();
  EXPECT_EQ(text_of(search.find("command")), "readPage");
  EXPECT_EQ(search.find("params")->find("timeoutMs")->as_u64(), 7u);
  EXPECT_NE(text_of(search.find("params")->find("url")).find("bing"), std::string::npos);
}

TEST_F(BridgeHostProcess, ExtensionErrorsAndEmptyResults) {
  ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready dev-1 9.9.9 chrome",
                               R"(once listTabs error {"code":"TAB_LIST_FAILED","message":"no tabs"})",
                               R"(once listTabs both {"tabs":[]} {"code":"TAB_LIST_FAILED","message":"both"})",
                               "once listTabs neither"}));
  ASSERT_TRUE(b.ok()) << b.failure();
  EXPECT_EQ(outcome(b.request(R"({"type":"listTabs"})")), "TAB_LIST_FAILED: no tabs");
  EXPECT_EQ(outcome(b.request(R"({"type":"listTabs","params":{}})")), "TAB_LIST_FAILED: both");
  EXPECT_EQ(*b.request(R"({"type":"listTabs"})"), R"({"ok":true,"data":null,"error":null})");
  const auto last = b.log_events().back();
  EXPECT_EQ(text_of(last.find("event")), "local_response.sent");
  EXPECT_TRUE(last.find("error")->is_null());
}

TEST_F(BridgeHostProcess, AnExtensionThatNeverAnswers) {
  ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready dev-1 9.9.9 chrome", "on readPage never"}));
  ASSERT_TRUE(b.ok()) << b.failure();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(b.request(R"({"type":"read","params":{"url":"u","timeoutMs":200}})")),
            "BROWSER_COMMAND_TIMEOUT: <none>");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 5200ms);
  const auto events = b.log_events();
  const JsonValue& timeout = events[events.size() - 2];
  EXPECT_EQ(text_of(timeout.find("event")), "browser_command.timeout");
  EXPECT_EQ(timeout.find("timeoutMs")->as_u64(), 5200u);
  const std::string id = text_of(timeout.find("requestId"));
  // A late result finds no waiter: one line on standard error, no event.
  b.send("result " + id + " data 1");
  EXPECT_TRUE(b.wait_for("stderr tarmel native host received result for unknown request " + id));
  EXPECT_EQ(outcome(b.request(R"({"type":"status"})")), "ok");
  EXPECT_EQ(count(b.log_event_names(), "browser_command.result_received"), 0u);
}

TEST_F(BridgeHostProcess, CommandsOver1MiBAreRefused) {
  ScriptedBridge b;
  ASSERT_TRUE(b.ok()) << b.failure();
  const std::string url(1100000, 'u');
  auto reply = b.request(R"({"type":"read","params":{"url":")" + url + "\"}}");
  ASSERT_TRUE(reply.ok());
  const JsonValue error = *parse(*reply).find("error");
  EXPECT_EQ(text_of(error.find("code")), "PAYLOAD_TOO_LARGE");
  EXPECT_EQ(error.find("max")->as_u64(), 1048576u);
  EXPECT_GT(error.find("actual")->as_u64(), 1100000u);
  EXPECT_TRUE(b.wait_for("stderr tarmel native message write failed: payload too large:"));
  expect_no_commands(b);
  const auto names = b.log_event_names();
  EXPECT_EQ(names[names.size() - 2], "browser_command.payload_too_large");
}

TEST_F(BridgeHostProcess, ListingSessionsLeavesASelectionSnapshot) {
  std::string recent;
  for (int i = 1; i <= 8; ++i)
    recent += (i > 1 ? "," : "") + std::string(R"({"at":)") + std::to_string(i) + R"(,"event":"select","message":"m"})";
  const std::string listing =
      R"({"generatedAt":1,"count":0,"sessions":[],"selectionDiagnostics":{"generatedAt":1,"count":8,"recent":[)" +
      recent + "]}}";
  ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready dev-1 9.9.9 chrome", "on listSessions data " + listing}));
  ASSERT_TRUE(b.ok()) << b.failure();
  auto reply = b.request(R"({"type":"listSessions"})");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, "{\"ok\":true,\"data\":" + json::to_compact(parse(listing)) + ",\"error\":null}");
  const auto events = b.log_events();
  const JsonValue& snapshot = events[events.size() - 2];
  EXPECT_EQ(text_of(snapshot.find("event")), "selection_diagnostics.snapshot");
  ASSERT_EQ(snapshot.find("recent")->as_array().size(), 5u);
  EXPECT_EQ(snapshot.find("recent")->as_array()[0].find("at")->as_u64(), 8u);
  // Inside a batch the listing is not snapshotted.
  ASSERT_TRUE(b.request(R"({"type":"batch","params":{"steps":[{"type":"listSessions"}]}})").ok());
  EXPECT_EQ(count(b.log_event_names(), "selection_diagnostics.snapshot"), 1u);
}

TEST_F(BridgeHostProcess, BatchesWithReferencesStopsAndOneDeadline) {
  ScriptedBridge b(ScriptedBridgeOptions().with_script({
                        "ready dev-1 9.9.9 chrome",
                        R"(once readPage data {"sessionId":"s-1","actionCandidates":[{"label":"Sign In","actionId":"a-7"}]})",
                        R"(on performAction data {"status":"failed","stopReason":"blocked"})",
                    }));
  ASSERT_TRUE(b.ok()) << b.failure();
  auto reply = b.request(R"({"type":"batch","params":{"steps":[
      {"id":"read1","type":"read","params":{"url":"https://example.test/"}},
      {"type":"performAction","params":{"sessionId":"$steps.read1.sessionId","actionId":"$actions.read1.sign in.actionId"}},
      {"type":"closeSession","sessionId":"$steps.read1.sessionId"}]}})");
  ASSERT_TRUE(reply.ok());
  const JsonValue data = *parse(*reply).find("data");
  EXPECT_EQ(text_of(data.find("schemaVersion")), "tarmel.batch.v1");
  EXPECT_EQ(text_of(data.find("status")), "failed");
  EXPECT_EQ(text_of(data.find("stopReason")), "step_failed");
  EXPECT_EQ(data.find("completedStepCount")->as_u64(), 1u);
  ASSERT_EQ(data.find("steps")->as_array().size(), 2u);  // stopped at the failed action
  // Every step's data comes back, the last one's too.
  const auto& ran = data.find("steps")->as_array();
  const JsonValue* read_data = ran[0].find("data");
  const JsonValue* action_data = ran[1].find("data");
  ASSERT_TRUE(read_data && action_data) << *reply;
  EXPECT_EQ(text_of(read_data->find("sessionId")), "s-1");
  EXPECT_EQ(json::to_compact(*action_data), R"({"status":"failed","stopReason":"blocked"})");
  ASSERT_TRUE(b.next_command());
  const auto action = b.next_command();
  ASSERT_TRUE(action);
  EXPECT_EQ(json::to_compact(*action->find("params")),
            R"({"actionId":"a-7","sessionId":"s-1","timeoutMs":60000})");

  // One deadline for the whole batch: a step that is never answered uses it up.
  send_and_settle(b, "on readPage never");
  const auto t0 = std::chrono::steady_clock::now();
  reply = b.request(R"({"type":"batch","params":{"timeoutMs":300,"stopOnError":false,"steps":[
      {"type":"read","params":{"url":"x"}},{"type":"listSessions"}]}})");
  ASSERT_TRUE(reply.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  const JsonValue timed = *parse(*reply).find("data");
  EXPECT_EQ(text_of(timed.find("stopReason")), "timeout");
  const auto& steps = timed.find("steps")->as_array();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(text_of(steps[0].find("error")->find("code")), "BROWSER_COMMAND_TIMEOUT");
  EXPECT_EQ(steps[1].find("summary")->as_array()[0].as_string(), "step did not start before the shared batch timeout");
  EXPECT_EQ(b.next_command()->find("params")->find("timeoutMs")->as_u64(), 1u);
}

TEST_F(BridgeHostProcess, ManyClientsAtOnceEachGetTheirOwnReply) {
  // Replies come back after a pause, so many commands are outstanding together.
  ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready dev-1 9.9.9 chrome", "on readPage late 20 echo"}).without_frames());
  ASSERT_TRUE(b.ok()) << b.failure();
  constexpr int kClients = 200;
  std::vector<std::string> got(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      protocol::LocalBridgeRequest r{protocol::LocalBridgeRequest::Read{}};
      std::get<protocol::LocalBridgeRequest::Read>(r.kind).params.url = "https://example.test/" + std::to_string(i);
      auto reply = send_to_bridge_socket(b.socket_path(), b.token(), r, 30000);
      got[i] = reply.ok() && reply->data ? text_of(reply->data->find("params")->find("url")) : "failed";
    });
  for (auto& c : clients) c.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(got[i], "https://example.test/" + std::to_string(i));
  EXPECT_TRUE(b.lines("stderr tarmel native host received result for unknown request").empty());
  EXPECT_EQ(count(b.log_event_names(), "browser_command.result_received"), static_cast<std::size_t>(kClients));
}

TEST_F(BridgeHostProcess, StoppingRemovesTheEntryAndTheSocket) {
  struct Case {
    const char* stop;
    bool signal_lines;
  } cases[] = {{"close-stdin", false}, {"signal INT", true}, {"signal TERM", true}};
  for (const auto& c : cases) {
    ScriptedBridge b;
    ASSERT_TRUE(b.ok()) << b.failure();
    ASSERT_EQ(entries(b).size(), 1u);
    b.send(c.stop);
    EXPECT_EQ(b.wait_exit(), "exit status: 0") << c.stop;
    EXPECT_EQ(b.lines("stderr tarmel native host received shutdown signal").size(), c.signal_lines ? 1u : 0u);
    EXPECT_EQ(b.lines("stderr tarmel native host stdin closed").size(), 1u);
    EXPECT_TRUE(entries(b).empty()) << c.stop;
    EXPECT_FALSE(fs::exists(fs::symlink_status(b.socket_path()))) << c.stop;
    const auto last = b.log_events().back();
    EXPECT_EQ(json::to_compact(last).substr(0, json::to_compact(last).find(",\"ts\":")),
              R"({"deviceId":"dev-1","event":"native_host.stopped","pid":)" + std::to_string(b.host_pid()) +
                  R"(,"reason":"stdin_closed","registered":true,"registryRemoved":true,"socketPath":")" +
                  b.socket_path() + R"(","socketRemoved":true)");
  }
}

TEST_F(BridgeHostProcess, BadInputEndsTheHost) {
  struct Case {
    std::vector<std::string> lines;
    std::string status;
    std::string error;  // the start of the "Error: " line; empty: none
  } cases[] = {
      {{R"(send {"type":"wake"})"}, "exit status: 1", "Error: unknown variant `wake`"},
      {{"send-length 67108865"}, "exit status: 1", "Error: native message too large: 67108865 bytes"},
      {{"send"}, "exit status: 1", "Error: EOF while parsing a value at line 1 column 0"},
      {{"send not json"}, "exit status: 1", "Error: expected ident"},
      {{R"(send {"type":"ping"})"}, "exit status: 1", "Error: missing field `requestId`"},
      {{"send-bytes 0500", "close-stdin"}, "exit status: 0", ""},
      {{"send-bytes 10000000" + std::string("7b2274"), "close-stdin"}, "exit status: 0", ""},
  };
  for (const auto& c : cases) {
    ScriptedBridge b;
    ASSERT_TRUE(b.ok()) << b.failure();
    for (const auto& l : c.lines) b.send(l);
    EXPECT_EQ(b.wait_exit(), c.status) << c.lines[0];
    const auto errors = b.lines("stderr Error:");
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << c.lines[0];
    } else {
      ASSERT_EQ(errors.size(), 1u) << c.lines[0];
      EXPECT_EQ(("Error: " + errors[0]).rfind(c.error, 0), 0u) << errors[0];
    }
    EXPECT_TRUE(entries(b).empty());
    const auto last = b.log_events().back();
    EXPECT_EQ(text_of(last.find("reason")), c.error.empty() ? "stdin_closed" : "error");
    EXPECT_FALSE(fs::exists(fs::symlink_status(b.socket_path())));
  }
}

std::string hex_frame(std::string_view body) {
  const std::string frame = native_messaging::frame_of(body);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : frame) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  return hex;
}

std::string ping_body(std::string_view id) { return R"({"type":"ping","requestId":")" + std::string(id) + R"(","tsMs":1})"; }

TEST_F(BridgeHostProcess, FramesArrivingTogetherOrInPiecesAreEachHandled) {
  ScriptedBridge b;
  ASSERT_TRUE(b.ok()) << b.failure();
  // Two whole frames and the start of a third in one write, the rest of it and a frame
  // longer than one read brings in the next, then a last small one.
  const std::string long_id = "p4-" + std::string(200000, 'x');
  const std::string third = hex_frame(ping_body("p3"));
  const std::size_t cut = 2 * (native_messaging::kPrefixBytes + 5);
  b.send("send-bytes " + hex_frame(ping_body("p1")) + hex_frame(ping_body("p2")) + third.substr(0, cut));
  b.send("send-bytes " + third.substr(cut) + hex_frame(ping_body(long_id)) + hex_frame(ping_body("p5")));
  for (const std::string& id : {std::string("p1"), std::string("p2"), std::string("p3"), long_id, std::string("p5")}) {
    auto frame = b.wait_for("frame");
    ASSERT_TRUE(frame) << id.substr(0, 8);
    const JsonValue v = parse(*frame);
    EXPECT_EQ(text_of(v.find("type")), "pong");
    EXPECT_TRUE(text_of(v.find("requestId")) == id) << text_of(v.find("requestId")).substr(0, 8);
  }
  EXPECT_EQ(outcome(b.request(R"({"type":"status"})")), "ok");
}

TEST_F(BridgeHostProcess, PingsAndLaterReadyMessages) {
  ScriptedBridge b(ScriptedBridgeOptions().with_script({"ping p0", "ready dev-1 9.9.9 chrome", "ready dev-2 1.0 edge"}));
  ASSERT_TRUE(b.ok()) << b.failure();
  auto pong = b.wait_for("frame");
  ASSERT_TRUE(pong);
  const JsonValue p = parse(*pong);
  EXPECT_EQ(text_of(p.find("type")), "pong");
  EXPECT_EQ(text_of(p.find("requestId")), "p0");
  EXPECT_GT(p.find("tsMs")->as_u64(), 1u);  // the host's own time, not the ping's
  EXPECT_TRUE(b.wait_for("stderr tarmel extension connected device_id=dev-2 version=1.0"));
  // Messages are handled in order: once this ping is answered, the second ready is done.
  b.send("ping p1");
  auto second = b.wait_for("frame");
  ASSERT_TRUE(second);
  EXPECT_EQ(text_of(parse(*second).find("requestId")), "p1");
  EXPECT_EQ(outcome(b.request(R"({"type":"status"})")), "ok");
  EXPECT_EQ(b.lines("stderr tarmel local bridge listening at").size(), 1u);
  EXPECT_EQ(count(b.log_event_names(), "extension.connected"), 2u);
  const auto e = entries(b);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].device_id, "dev-1");
}

TEST_F(BridgeHostProcess, TheBridgesBrowserAndItsEntry) {
  {
    ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready dev-1 2.0 brave"}).with_origin("chrome-extension://ldhnbpcaegokmfjalpehcnbidkmogfae/"));
    ASSERT_TRUE(b.ok()) << b.failure();
    const auto e = entries(b);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].browser, "brave");
    EXPECT_EQ(e[0].protocol_version, 2u);
    EXPECT_EQ(e[0].platform, "macos");
    EXPECT_EQ(e[0].extension_version, "2.0");
    EXPECT_EQ(e[0].pid, static_cast<std::uint32_t>(b.host_pid()));
    EXPECT_EQ(e[0].socket_path, b.config_dir() + "/bridges/dev-1.sock");
    EXPECT_LE(e[0].created_at, e[0].updated_at);
  }
  {
    ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready dev-1 2.0"}).with_origin("chrome-extension://ldhnbpcaegokmfjalpehcnbidkmogfae/"));
    ASSERT_TRUE(b.ok()) << b.failure();
    EXPECT_EQ(entries(b)[0].browser, "edge");
  }
  {
    ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready dev-1 2.0"}).with_origin(std::nullopt));
    ASSERT_TRUE(b.ok()) << b.failure();
    EXPECT_EQ(platform::read_file(registry_path(b))->find("\"browser\""), std::string::npos);
    EXPECT_TRUE(b.log_events()[1].find("browser")->is_null());
  }
}

TEST_F(BridgeHostProcess, FailedRegistrationsEndTheHostAndLeaveNothing) {
  {
    ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready .. 1.0 chrome"}).without_waiting());
    ASSERT_TRUE(b.ok()) << b.failure();
    EXPECT_EQ(b.wait_exit(), "exit status: 1");
    EXPECT_EQ(b.lines("stderr Error:").size(), 1u);
    const auto last = b.log_events().back();
    EXPECT_EQ(text_of(last.find("reason")), "error");
    EXPECT_FALSE(last.find("registered")->as_bool());
    EXPECT_FALSE(fs::exists(b.config_dir() + "/bridges/...sock"));
  }
  {
    const std::string config = testing::make_short_temp_dir();
    ASSERT_TRUE(platform::write_file_atomic(config + "/bridge-registry.json", "{broken").ok());
    ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready dev-1 1.0 chrome"}).in_config_dir(config).without_waiting());
    ASSERT_TRUE(b.ok()) << b.failure();
    EXPECT_EQ(b.wait_exit(), "exit status: 1");
    EXPECT_EQ(*platform::read_file(config + "/bridge-registry.json"), "{broken");
    EXPECT_FALSE(fs::exists(fs::symlink_status(config + "/bridges/dev-1.sock")));
    fs::remove_all(config);
  }
}

// What is no registry file ends the registration at once, as a damaged registry does:
// the host neither waits for a writer of a pipe nor reads a device without end.
TEST_F(BridgeHostProcess, ARegistryThatIsNoFileEndsTheHostAsADamagedOneDoes) {
  for (const testing::NotAKeptFile& n : testing::not_kept_files(registry::kMaxRegistryBytes)) {
    SCOPED_TRACE(n.what);
    const std::string config = testing::make_short_temp_dir();
    const std::string registry = config + "/bridge-registry.json";
    n.plant(registry);
    {
      ScriptedBridge b(
          ScriptedBridgeOptions().with_script({"ready dev-1 1.0 chrome"}).in_config_dir(config).without_waiting());
      ASSERT_TRUE(b.ok()) << b.failure();
      const auto exited = b.wait_exit(std::chrono::minutes(1));
      EXPECT_EQ(exited, "exit status: 1");
      if (!exited && b.host_pid() > 0) {
        (void)::kill(b.host_pid(), SIGKILL);  // a host that hangs is not left behind
      }
      EXPECT_EQ(b.lines("stderr Error: read bridge registry " + registry + ": " + n.cause).size(), 1u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(config + "/bridges/dev-1.sock")));
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(registry)));  // left as it was
    fs::remove_all(config);
  }
}

TEST_F(BridgeHostProcess, ANewerHostOfTheSameDeviceKeepsItsSocket) {
  const std::string config = testing::make_short_temp_dir();
  {
    ScriptedBridge older(ScriptedBridgeOptions().in_config_dir(config));
    ASSERT_TRUE(older.ok()) << older.failure();
    ScriptedBridge newer(ScriptedBridgeOptions().in_config_dir(config));
    ASSERT_TRUE(newer.ok()) << newer.failure();
    EXPECT_EQ(older.socket_path(), newer.socket_path());
    older.send("close-stdin");
    EXPECT_EQ(older.wait_exit(), "exit status: 0");
    // The older host removed neither the newer entry nor the newer socket.
    auto reply = newer.request(R"({"type":"status"})");
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_NE(reply->find(std::to_string(newer.host_pid())), std::string::npos);
    const auto e = entries(newer);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].pid, static_cast<std::uint32_t>(newer.host_pid()));
    bool seen = false;
    for (const auto& ev : older.log_events()) {
      if (text_of(ev.find("event")) != "native_host.stopped" || ev.find("pid")->as_u64() != std::uint64_t(older.host_pid()))
        continue;
      seen = true;
      EXPECT_FALSE(ev.find("registryRemoved")->as_bool());
      EXPECT_FALSE(ev.find("socketRemoved")->as_bool());
    }
    EXPECT_TRUE(seen);
  }
  fs::remove_all(config);
}

TEST_F(BridgeHostProcess, HostsRegisteringTogetherKeepEveryEntry) {
  const std::string config = testing::make_short_temp_dir();
  {
    std::vector<std::unique_ptr<ScriptedBridge>> hosts;
    for (int i = 0; i < 6; ++i)
      hosts.push_back(std::make_unique<ScriptedBridge>(
          ScriptedBridgeOptions().with_script({}).in_config_dir(config).without_waiting()));
    // All hosts are up; announce them at the same moment.
    for (int i = 0; i < 6; ++i) hosts[i]->send("ready dev-" + std::to_string(i) + " 1.0 chrome");
    for (auto& h : hosts) ASSERT_TRUE(h->wait_for("registered", 15s));
    auto r = registry::read_registry_from_path(config + "/bridge-registry.json");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->entries.size(), 6u);
  }
  fs::remove_all(config);
}

TEST_F(BridgeHostProcess, AKilledHostLeavesAnEntryThatDoesNotAnswer) {
  ScriptedBridge b;
  ASSERT_TRUE(b.ok()) << b.failure();
  b.send("signal KILL");
  EXPECT_EQ(b.wait_exit(), "signal: 9");
  const auto e = entries(b);
  ASSERT_EQ(e.size(), 1u);
  auto reply = send_to_bridge_socket(e[0].socket_path, e[0].auth_token,
                                     protocol::LocalBridgeRequest{protocol::LocalBridgeRequest::Status{}}, 3000);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().code, ECONNREFUSED);
  // The next host of that device replaces the stale socket and entry.
  ScriptedBridge next(ScriptedBridgeOptions().in_config_dir(b.config_dir()));
  ASSERT_TRUE(next.ok()) << next.failure();
  EXPECT_EQ(outcome(next.request(R"({"type":"status"})")), "ok");
  ASSERT_EQ(entries(next).size(), 1u);
  EXPECT_EQ(entries(next)[0].pid, static_cast<std::uint32_t>(next.host_pid()));
}

TEST_F(BridgeHostProcess, FilesAreCreatedPrivate) {
  // A permissive mask: the modes must not depend on it.
  const mode_t old = ::umask(0);
  ScriptedBridge b;
  ::umask(old);
  ASSERT_TRUE(b.ok()) << b.failure();
  ASSERT_TRUE(b.request(R"({"type":"status"})").ok());
  const std::string c = b.config_dir();
  for (const std::string& dir : {c + "/bridges", c + "/logs"}) EXPECT_EQ(mode_of(dir), 0700u) << dir;
  EXPECT_EQ(mode_of(c), 0700u);
  // The registry is its temporary file renamed: created 0600, never changed afterwards.
  for (const std::string& file : {c + "/bridge-registry.json", c + "/logs/bridge.log", b.socket_path()})
    EXPECT_EQ(mode_of(file), 0600u) << file;
  EXPECT_TRUE(fs::is_socket(b.socket_path()));
  for (const auto& e : fs::directory_iterator(c))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

// A link planted in place of the logs directory costs the host its log lines, said on
// standard error, and nothing else: it registers, serves and stops as ever, and the
// link's target is left as it was.
TEST_F(BridgeHostProcess, ALinkInPlaceOfTheLogsDirectoryGetsNothing) {
  const std::string base = testing::make_short_temp_dir();
  const std::string config = base + "/config", victim = base + "/victim";
  ASSERT_TRUE(platform::create_dirs(victim, 0755).ok());
  ASSERT_EQ(::chmod(victim.c_str(), 0755), 0);
  ASSERT_TRUE(platform::write_file_atomic(victim + "/bridge.log", "theirs\n", 0644).ok());
  ASSERT_TRUE(platform::create_dirs(config, 0700).ok());
  fs::create_symlink(victim, config + "/logs");
  {
    ScriptedBridge b(ScriptedBridgeOptions().in_config_dir(config));
    ASSERT_TRUE(b.ok()) << b.failure();
    EXPECT_EQ(outcome(b.request(R"({"type":"status"})")), "ok");
    EXPECT_EQ(b.wait_for("stderr tarmel bridge log write failed:"),
              std::optional<std::string>("open " + config + "/logs: Too many levels of symbolic links (os error 40)"));
    b.send("close-stdin");
    EXPECT_EQ(b.wait_exit(), "exit status: 0");
    EXPECT_TRUE(entries(b).empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(b.socket_path())));
  }
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(config + "/logs")));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(victim)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"bridge.log"});
  auto theirs = platform::read_file(victim + "/bridge.log");
  EXPECT_EQ(theirs.ok() ? *theirs : "<unreadable>", "theirs\n");
  EXPECT_EQ(mode_of(victim), 0755u);
  EXPECT_EQ(mode_of(victim + "/bridge.log"), 0644u);
  fs::remove_all(base);
}

TEST_F(BridgeHostProcess, LongConfigDirsPutTheSocketUnderTmp) {
  const std::string base = testing::make_short_temp_dir();
  const std::string config = base + "/" + std::string(90, 'c');
  const std::string device = "dev-" + std::to_string(::getpid());
  {
    ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready " + device + " 1.0 chrome"}).in_config_dir(config));
    ASSERT_TRUE(b.ok()) << b.failure();
    EXPECT_EQ(b.socket_path(), "/tmp/tarmel-web-bridges/" + device + ".sock");
    EXPECT_EQ(mode_of("/tmp/tarmel-web-bridges"), 0700u);
    EXPECT_EQ(outcome(b.request(R"({"type":"status"})")), "ok");
    b.send("close-stdin");
    EXPECT_EQ(b.wait_exit(), "exit status: 0");
    EXPECT_FALSE(fs::exists(fs::symlink_status(b.socket_path())));
  }
  fs::remove_all(base);
}

// The one slow case: a client that never ends its request is answered after 30 s.
TEST_F(BridgeHostProcess, AClientThatNeverFinishesWritingTimesOut) {
  ScriptedBridge b;
  ASSERT_TRUE(b.ok()) << b.failure();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, b.socket_path().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string envelope = R"({"authToken":")" + b.token() + R"(","request":{"type":"status"}})";
  ASSERT_EQ(::write(fd, envelope.data(), envelope.size()), static_cast<ssize_t>(envelope.size()));
  // Meanwhile other clients are served.
  EXPECT_EQ(outcome(b.request(R"({"type":"status"})")), "ok");
  limit_reads(fd, 45s);
  const auto t0 = std::chrono::steady_clock::now();
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 29s);
  EXPECT_EQ(outcome(reply), "INVALID_REQUEST: local request read failed: local request read timed out after 30000ms");
}

}  // namespace
}  // namespace tarmel::bridge::host

namespace tarmel::bridge::host {
namespace {

TEST_F(BridgeHostProcess, StoppingAnswersClientsStillWaiting) {
  ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready dev-1 9.9.9 chrome", "on readPage never"}));
  ASSERT_TRUE(b.ok()) << b.failure();
  std::string got;
  std::thread client([&] { got = outcome(b.request(R"({"type":"read","params":{"url":"u"}})")); });
  ASSERT_TRUE(b.next_command());
  b.send("close-stdin");
  client.join();
  EXPECT_EQ(got, "COMMAND_RESULT_UNKNOWN: extension port closed after the command was dispatched; result was lost");
  EXPECT_EQ(b.wait_exit(), "exit status: 0");
  EXPECT_EQ(b.log_event_names().back(), "native_host.stopped");
}

// Options that start the host through a shell script in `dir`: `before` runs first, in
// the process that then becomes the host (so `$$` is the host's process id).
ScriptedBridgeOptions through_wrapper(const std::string& dir, const std::string& before) {
  auto exe = platform::current_exe();
  EXPECT_TRUE(exe.ok());
  const std::string host = (fs::path(exe.ok() ? *exe : "").parent_path() / "tarmel-web-bridge").string();
  auto options = ScriptedBridgeOptions();
  options.host_path = dir + "/wrapped-host";
  EXPECT_TRUE(
      platform::write_file_atomic(options.host_path, "#!/bin/sh\n" + before + "\nexec '" + host + "' \"$@\"\n", 0700)
          .ok());
  return options;
}

TEST_F(BridgeHostProcess, AcceptingGoesOnAfterRunningOutOfDescriptors) {
  // The host under a low descriptor limit, so that idle clients exhaust it.
  const std::string dir = testing::make_short_temp_dir();
  {
    ScriptedBridge b(through_wrapper(dir, "ulimit -n 32"));
    ASSERT_TRUE(b.ok()) << b.failure();
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, b.socket_path().c_str());
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      idle.push_back(fd);
    }
    EXPECT_TRUE(b.wait_for("stderr tarmel local bridge accept failed:"));
    for (int fd : idle) ::close(fd);
    // Once descriptors are free again, new clients are served.
    std::string got;
    for (int attempt = 0; attempt < 50 && got != "ok"; ++attempt) got = outcome(b.request(R"({"type":"status"})", 2s));
    EXPECT_EQ(got, "ok");
  }
  fs::remove_all(dir);
}

TEST_F(BridgeHostProcess, DirectoriesPlantedAtFixedTemporaryNamesDoNotStopTheRegistry) {
  // Only the host knows its process id: a wrapper plants the directories for its own,
  // then becomes the host.
  const std::string dir = testing::make_short_temp_dir();
  const std::string registry = "\"$TARMEL_WEB_CONFIG_DIR/bridge-registry.json";
  {
    ScriptedBridge b(
        through_wrapper(dir, "mkdir -p " + registry + ".tmp.$$/inside\" " + registry + ".tmp/inside\" || exit 1"));
    ASSERT_TRUE(b.ok()) << b.failure();
    EXPECT_EQ(outcome(b.request(R"({"type":"status"})")), "ok");
    const auto e = entries(b);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].pid, static_cast<std::uint32_t>(b.host_pid()));
    const std::string planted = registry_path(b) + ".tmp." + std::to_string(b.host_pid());
    EXPECT_TRUE(fs::is_directory(planted + "/inside")) << planted;
    // The entry's removal at the end goes past them too.
    b.send("close-stdin");
    EXPECT_EQ(b.wait_exit(), "exit status: 0");
    EXPECT_TRUE(entries(b).empty());
    EXPECT_TRUE(fs::is_directory(planted + "/inside")) << planted;
  }
  fs::remove_all(dir);
}

TEST_F(BridgeHostProcess, LargeResultsComeThroughWhole) {
  // Over the size at which parsing and writing move off the I/O thread.
  ScriptedBridge b(ScriptedBridgeOptions()
                       .with_script({"ready dev-1 9.9.9 chrome", "on readPage data-bytes 3000000"})
                       .without_frames());
  ASSERT_TRUE(b.ok()) << b.failure();
  std::vector<std::thread> clients;
  std::vector<std::string> got(4);
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&, i] {
      auto reply = b.request(R"({"type":"read","params":{"url":"u"}})");
      got[i] = reply.ok() ? *reply : reply.error().message;
    });
  EXPECT_EQ(outcome(b.request(R"({"type":"status"})")), "ok");
  for (auto& c : clients) c.join();
  const std::string expected = R"({"ok":true,"data":{"text":")" + std::string(3000000, 'x') + R"("},"error":null})";
  for (const auto& g : got) EXPECT_TRUE(g == expected) << g.substr(0, 200);
}

}  // namespace
}  // namespace tarmel::bridge::host

namespace tarmel::bridge::host {
namespace {

// A read whose command frame is larger than a pipe holds: with an extension that does
// not read, its write cannot finish.
std::string blocked_read() {
  return R"({"type":"read","params":{"url":")" + std::string(300000, 'u') + R"(","timeoutMs":100}})";
}

// An extension alive but not reading its port: every request still ends within its
// host wait, counted from its arrival, and a frame cut short by that is finished
// later, so the channel still works once the extension reads again.
TEST_F(BridgeHostProcess, AnExtensionThatStopsReadingCannotHoldRequests) {
  ScriptedBridge b;
  ASSERT_TRUE(b.ok()) << b.failure();
  b.send("stop-reading");
  const std::string small = R"({"type":"read","params":{"url":"u","timeoutMs":100}})";
  std::string got[2];
  std::chrono::steady_clock::duration took[2];
  auto ask = [&](int i, std::string request) {
    const auto t0 = std::chrono::steady_clock::now();
    got[i] = outcome(b.request(request));
    took[i] = std::chrono::steady_clock::now() - t0;
  };
  std::thread first(ask, 0, blocked_read());
  ASSERT_TRUE(b.wait_for_log_event("browser_command.sent"));
  std::thread second(ask, 1, small);  // queued behind the frame that cannot go
  first.join();
  second.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(got[i], "BROWSER_COMMAND_TIMEOUT: <none>") << i;
    EXPECT_GE(took[i], 5100ms) << i;
    EXPECT_LT(took[i], 7500ms) << i;
  }
  EXPECT_EQ(count(b.log_event_names(), "browser_command.timeout"), 2u);

  // Reading again: the first frame arrives whole, the second was never sent, and the
  // next request goes through as usual.
  b.send("resume-reading");
  auto cut = b.next_command();
  ASSERT_TRUE(cut);
  EXPECT_EQ(text_of(cut->find("params")->find("url")).size(), 300000u);
  std::string after;
  std::thread third([&] { after = outcome(b.request(small)); });
  auto next = b.next_command();
  ASSERT_TRUE(next);
  EXPECT_EQ(text_of(next->find("params")->find("url")), "u");
  third.join();
  EXPECT_EQ(after, "ok");
}

// The wait counts from the request's arrival, not from the end of the command's write:
// an extension that stops reading, takes the frame about 3 s later and never answers
// still has the client told at timeoutMs + 5000 ms from the arrival, not 3 s after that.
TEST_F(BridgeHostProcess, AWriteHeldUpByTheExtensionCountsInTheWait) {
  ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready dev-1 9.9.9 chrome", "on readPage never"}));
  ASSERT_TRUE(b.ok()) << b.failure();
  b.send("stop-reading");
  b.send("mark stopped");
  ASSERT_TRUE(b.wait_for("mark"));
  std::string got;
  std::chrono::steady_clock::duration took{};
  std::thread client([&] {
    const auto t0 = std::chrono::steady_clock::now();
    got = outcome(b.request(blocked_read()));
    took = std::chrono::steady_clock::now() - t0;
  });
  const bool sent = b.wait_for_log_event("browser_command.sent");
  b.send("sleep 3000");
  b.send("resume-reading");
  // The frame comes whole once the extension reads again: its write ended only then.
  auto frame = b.next_command(15s);
  client.join();
  ASSERT_TRUE(sent);
  ASSERT_TRUE(frame);
  EXPECT_EQ(text_of(frame->find("params")->find("url")).size(), 300000u);
  EXPECT_EQ(got, "BROWSER_COMMAND_TIMEOUT: <none>");
  EXPECT_GE(took, 5100ms);
  // Counted from the end of the write, the answer would come after 8100 ms.
  EXPECT_LT(took, 8000ms);
}

// A stop signal is taken at once even while the host's writes are blocked (a command
// half written, the loop's own pong queued behind it): the clean-up runs, and the
// waiting client is answered.
TEST_F(BridgeHostProcess, AStopSignalEndsAHostWhoseWritesAreBlocked) {
  for (const char* stop : {"signal TERM", "signal INT"}) {
    ScriptedBridge b;
    ASSERT_TRUE(b.ok()) << b.failure();
    b.send("stop-reading");
    std::string got;
    std::thread client([&] { got = outcome(b.request(blocked_read())); });
    ASSERT_TRUE(b.wait_for_log_event("browser_command.sent"));
    b.send("ping queued");
    std::this_thread::sleep_for(200ms);  // the ping read, its pong waiting
    const auto t0 = std::chrono::steady_clock::now();
    b.send(stop);
    EXPECT_EQ(b.wait_exit(), "exit status: 0") << stop;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << stop;
    client.join();
    EXPECT_EQ(got, "EXTENSION_NOT_CONNECTED: <none>") << stop;
    EXPECT_TRUE(entries(b).empty()) << stop;
    EXPECT_FALSE(fs::exists(fs::symlink_status(b.socket_path()))) << stop;
    EXPECT_EQ(b.log_event_names().back(), "native_host.stopped") << stop;
  }
}

}  // namespace
}  // namespace tarmel::bridge::host

namespace tarmel::bridge::host {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string replaced(std::string text) {
  for (std::size_t at; (at = text.find('~')) != std::string::npos;) text.replace(at, 1, kReplacement);
  return text;
}

// Values from the extension reach standard error as one line each, with no control
// character: a request id cannot forge a line, a version cannot clear the screen.
TEST_F(BridgeHostProcess, OutsideValuesInStandardErrorLinesAreMadeSafe) {
  ScriptedBridge b;
  ASSERT_TRUE(b.ok()) << b.failure();
  struct Case {
    std::string frame;
    std::string line;  // ~ stands for U+FFFD
  } cases[] = {
      {R"({"type":"result","requestId":"x\ntarmel forged line"})",
       "tarmel native host received result for unknown request x~tarmel forged line"},
      {R"({"type":"extensionReady","deviceId":"d\u001b]0;title\u0007","extensionVersion":"1\u001b[2J\u0001\u007f\u0085"})",
       "tarmel extension connected device_id=d~]0;title~ version=1~[2J~~~"},
  };
  for (const auto& c : cases) {
    b.send("send " + c.frame);
    EXPECT_EQ(b.wait_for("stderr " + replaced(c.line)), std::optional<std::string>("")) << c.line;
  }
  EXPECT_TRUE(b.lines("stderr tarmel forged").empty());

  // The socket's path comes from the user's environment: a directory name with a line
  // feed and an escape is told in one line.
  const std::string parent = testing::make_short_temp_dir();
  const std::string config = parent + "/c\n\x1b[2J";
  ASSERT_TRUE(platform::create_dirs(config, 0700).ok());
  {
    ScriptedBridge odd(ScriptedBridgeOptions().in_config_dir(config));
    ASSERT_TRUE(odd.ok()) << odd.failure();
    EXPECT_EQ(odd.lines("stderr tarmel local bridge listening at"),
              std::vector<std::string>{replaced(parent + "/c~~[2J/bridges/dev-1.sock")});
  }
  fs::remove_all(parent);

  // A device id with a NUL is refused, and the message says all of it.
  ScriptedBridge refused(ScriptedBridgeOptions()
                             .with_script({R"(send {"type":"extensionReady","deviceId":"bad\u0000id","extensionVersion":"1"})"})
                             .without_waiting());
  ASSERT_TRUE(refused.ok()) << refused.failure();
  EXPECT_EQ(refused.wait_exit(), "exit status: 1");
  EXPECT_EQ(refused.lines("stderr Error:"), std::vector<std::string>{replaced("device id 'bad~id' cannot name a socket file")});
  EXPECT_EQ(refused.lines("stderr tarmel extension connected"), std::vector<std::string>{replaced("device_id=bad~id version=1")});
}

// A device id names the socket file: one with a control character is refused like one
// with a slash, and nothing is left of the attempt. Characters just past the control
// ranges still make an id.
TEST_F(BridgeHostProcess, DeviceIdsWithControlCharactersAreRefused) {
  struct Case {
    std::string json_id;  // as the extensionReady frame writes it
    std::string shown;    // in the error line, ~ for U+FFFD
  } refused[] = {
      {R"(dev\u001b[2J)", "dev~[2J"},  {R"(dev\u0000)", "dev~"},      {R"(dev\u007f)", "dev~"},
      {R"(dev\u0085)", "dev~"},        {R"(dev\u009f)", "dev~"},      {R"(\u0001dev)", "~dev"},
      {"dev\\tx", "dev\tx"},           {"dev\\u001f", "dev~"},
  };
  for (const Case& c : refused) {
    ScriptedBridge b(ScriptedBridgeOptions()
                         .with_script({R"(send {"type":"extensionReady","deviceId":")" + c.json_id +
                                       R"(","extensionVersion":"1"})"})
                         .without_waiting());
    ASSERT_TRUE(b.ok()) << b.failure();
    EXPECT_EQ(b.wait_exit(), "exit status: 1") << c.json_id;
    EXPECT_EQ(b.lines("stderr Error:"),
              std::vector<std::string>{replaced("device id '" + c.shown + "' cannot name a socket file")})
        << c.json_id;
    EXPECT_FALSE(fs::exists(b.config_dir() + "/bridges")) << c.json_id;
    EXPECT_FALSE(fs::exists(registry_path(b))) << c.json_id;
    const auto events = b.log_events();
    ASSERT_FALSE(events.empty()) << c.json_id;
    EXPECT_EQ(text_of(events.back().find("event")), "native_host.stopped") << c.json_id;
    const JsonValue* registered = events.back().find("registered");
    EXPECT_EQ(registered ? json::to_compact(*registered) : "<none>", "false") << c.json_id;
  }

  // A no-break space (U+00A0, just past C1) and other letters make a name as before.
  const std::string id = "dev-1\xC2\xA0\xC3\xA9~";
  ScriptedBridge kept(ScriptedBridgeOptions().with_script({"ready " + id + " 1 chrome"}));
  ASSERT_TRUE(kept.ok()) << kept.failure();
  EXPECT_EQ(kept.socket_path(), kept.config_dir() + "/bridges/" + id + ".sock");
  EXPECT_TRUE(fs::is_socket(kept.socket_path()));
  const auto listed = entries(kept);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].device_id, id);
  EXPECT_EQ(outcome(kept.request(R"({"type":"status"})")), "ok");
}

}  // namespace
}  // namespace tarmel::bridge::host

namespace tarmel::bridge::host {
namespace {

// Another process holds the registry's lock (a host stopped mid-write holds it the
// same way): the registering host keeps answering its extension and can be stopped
// at any time; it gives up after ten seconds, naming the lock.
TEST_F(BridgeHostProcess, AHeldRegistryLockLeavesTheHostInCharge) {
  struct Case {
    const char* then;  // what ends the wait
    std::string status;
  } cases[] = {{"signal TERM", "exit status: 0"},
               {"signal INT", "exit status: 0"},
               {"close-stdin", "exit status: 0"},
               {"release the lock", ""},
               {"nothing", "exit status: 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.then);
    const std::string config = testing::make_short_temp_dir();
    auto lock = registry::lock_registry(config);
    ASSERT_TRUE(lock.ok() && lock->has_value());
    // Sent as a raw frame: the script's `ready` would wait for the registration.
    ScriptedBridge b(ScriptedBridgeOptions()
                         .with_script({R"(send {"type":"extensionReady","deviceId":"dev-1","extensionVersion":"1.0"})"})
                         .in_config_dir(config)
                         .without_waiting());
    ASSERT_TRUE(b.ok()) << b.failure();
    ASSERT_TRUE(b.wait_for("stderr tarmel local bridge listening at", 1min));
    // While the host waits for the lock, the extension's pings are answered.
    b.send("ping p1");
    auto pong = b.wait_for("frame", 1min);
    ASSERT_TRUE(pong);
    EXPECT_EQ(text_of(parse(*pong).find("requestId")), "p1");
    const auto t0 = std::chrono::steady_clock::now();
    if (c.status.empty()) {
      lock->reset();
      for (int i = 0; i < 6000 && !fs::exists(registry_path(b)); ++i) std::this_thread::sleep_for(10ms);
      const auto e = entries(b);
      ASSERT_EQ(e.size(), 1u);
      EXPECT_EQ(e[0].pid, static_cast<std::uint32_t>(b.host_pid()));
      b.send("close-stdin");
      EXPECT_EQ(b.wait_exit(1min), "exit status: 0");
      EXPECT_TRUE(entries(b).empty());
    } else if (std::string_view(c.then) == "nothing") {
      EXPECT_EQ(b.wait_exit(1min), c.status);
      EXPECT_GE(std::chrono::steady_clock::now() - t0, 9s);
      EXPECT_EQ(b.lines("stderr Error:"),
                std::vector<std::string>{"lock registry " + config +
                                         "/bridge-registry.json.lock: another process holds it (waited 10 s)"});
    } else {
      b.send(c.then);
      EXPECT_EQ(b.wait_exit(1min), c.status);
      // Well inside the lock's ten seconds (signals: two seconds).
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s);
      EXPECT_TRUE(b.lines("stderr Error:").empty());
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(config + "/bridges/dev-1.sock")));
    EXPECT_TRUE(entries(b).empty());
    EXPECT_EQ(b.log_event_names().back(), "native_host.stopped");
    lock->reset();
    fs::remove_all(config);
  }
}

// A host stopped by a signal while another process holds the lock does not wait the
// lock's ten seconds to remove its entry: it gives up within its two seconds and
// leaves the entry, which a client finds not answering.
TEST_F(BridgeHostProcess, AStopSignalDoesNotWaitLongForTheLockToRemoveTheEntry) {
  const std::string config = testing::make_short_temp_dir();
  {
    ScriptedBridge b(ScriptedBridgeOptions().in_config_dir(config));
    ASSERT_TRUE(b.ok()) << b.failure();
    auto lock = registry::lock_registry(config);
    ASSERT_TRUE(lock.ok() && lock->has_value());
    const auto t0 = std::chrono::steady_clock::now();
    b.send("signal TERM");
    EXPECT_EQ(b.wait_exit(1min), "exit status: 0");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s);
    EXPECT_EQ(b.lines("stderr tarmel native host cleanup failed: lock registry " + config +
                      "/bridge-registry.json.lock: gave up waiting for the lock")
                  .size(),
              1u);
    lock->reset();
    EXPECT_EQ(entries(b).size(), 1u);
  }
  fs::remove_all(config);
}

// A host killed between writing its temporary registry and the rename leaves that
// file; the next host to take the lock removes it.
TEST_F(BridgeHostProcess, ATemporaryRegistryLeftByAKilledHostIsRemoved) {
  const std::string config = testing::make_short_temp_dir();
  {
    const std::string leftover = config + "/bridge-registry.json.tmp.5d41402abc4b2a76";
    ASSERT_TRUE(platform::write_file_atomic(leftover, std::string(1 << 20, ' ')).ok());
    ScriptedBridge b(ScriptedBridgeOptions().in_config_dir(config));
    ASSERT_TRUE(b.ok()) << b.failure();
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(config)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bridge-registry.json", "bridge-registry.json.lock", "bridges", "logs"}));
  }
  fs::remove_all(config);
}

}  // namespace
}  // namespace tarmel::bridge::host

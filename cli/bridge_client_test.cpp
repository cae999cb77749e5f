/*
 * Tests the per-kind client deadline and send_to_bridge's routing over a registry written into a
 * temporary config directory. The fixture points TARMEL_WEB_CONFIG_DIR at a fresh directory,
 * clears TARMEL_BROWSER and restores both afterwards, so each test starts with no registry file.
 * write_registry derives each entry's socket path and token from its device id, and FakeHost
 * listens on such a socket and records the bytes it received. The tests check which entry answers,
 * the exact request it got, and the failure text when no entry answers.
 */
#include "cli/bridge_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "cli/test_support.hpp"
#include "json/record.hpp"
#include "protocol/native.hpp"

namespace tarmel::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using L = protocol::LocalBridgeRequest;

TEST(ClientDeadline, ByRequestKind) {
  namespace read = protocol::read;
  const std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  read::ReadRequest with_timeout;
  with_timeout.timeout_ms = 60000;
  read::ReadRequest huge;
  // This is 9999 below the uint64 maximum, so adding the 10000 margin seen in the read cases
  // (60000 gives 70000) would overflow; the expected kMax shows the sum saturating instead of
  // wrapping.
  huge.timeout_ms = 18446744073709541616ull;
  protocol::LocalBridgeBatchRequest batch;
  protocol::LocalBridgeBatchRequest short_batch;
  // With the same 10000 margin, 5000 gives the 15000 expected below, while a default batch gives
  // 130000.
  short_batch.timeout_ms = 5000;
  const std::vector<std::pair<L, std::uint64_t>> cases = {
      {L{L::Status{}}, 3000},
      {L{L::GetActionableElements{}}, 15000},
      {L{L::GetPageRegions{}}, 15000},
      {L{L::ListSessions{}}, 15000},
      {L{L::CloseSession{}}, 15000},
      {L{L::ListTabs{}}, 15000},
      {L{L::UnbindTab{}}, 15000},
      {L{L::Read{with_timeout}}, 70000},
      {L{L::Read{}}, 70000},
      {L{L::Read{huge}}, kMax},
      {L{L::BindTab{}}, 70000},
      {L{L::PerformAction{}}, 70000},
      {L{L::Batch{batch}}, 130000},  // the whole default batch time, then the margin
      {L{L::Batch{short_batch}}, 15000},
  };
  // Streaming type() makes a failing case name its request kind.
  for (const auto& [request, ms] : cases) EXPECT_EQ(client_deadline_ms(request), ms) << request.type();
}

class SendToBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tw-client-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; on failure the test stops before any variable is
    // changed.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Only variables that were set get saved, so TearDown unsets the others again instead of
    // leaving the test's values behind.
    for (const char* name : {"TARMEL_WEB_CONFIG_DIR", "TARMEL_BROWSER"})
      if (const char* v = std::getenv(name)) saved_[name] = v;
    ::setenv("TARMEL_WEB_CONFIG_DIR", dir_.c_str(), 1);
    ::unsetenv("TARMEL_BROWSER");
  }
  void TearDown() override {
    for (const char* name : {"TARMEL_WEB_CONFIG_DIR", "TARMEL_BROWSER"}) {
      if (saved_.count(name))
        ::setenv(name, saved_[name].c_str(), 1);
      else
        ::unsetenv(name);
    }
    std::filesystem::remove_all(dir_);
  }
  // Entries: {device id, browser ("" for none)}; socket <dir>/<id>.sock, token tok-<id>.
  void write_registry(const std::vector<std::pair<std::string, std::string>>& entries) {
    protocol::BridgeRegistry r;
    for (const auto& [id, browser] : entries) {
      protocol::BridgeRegistryEntry e;
      e.device_id = id;
      e.socket_path = sock(id);
      e.protocol_version = 2;
      e.platform = "macos";
      if (!browser.empty()) e.browser = browser;
      e.auth_token = "tok-" + id;
      r.entries.push_back(e);
    }
    // This is the file send_to_bridge reads from the config directory.
    std::ofstream(dir_ + "/bridge-registry.json") << json::to_pretty(r);
  }
  std::string sock(const std::string& id) const { return dir_ + "/" + id + ".sock"; }

  std::string dir_;
  std::map<std::string, std::string> saved_;
};

const L kList{L::ListSessions{}};

TEST_F(SendToBridge, NoBridgeTexts) {
  auto none = send_to_bridge(kList, std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), Failure("no local bridge is registered; install the native host and reload the Chrome "
                                  "extension, or Edge if Chrome is not installed"));
  // A registry with only a chrome entry still gets the edge-specific text when Edge is asked for.
  write_registry({{"a", "chrome"}});
  auto edge = send_to_bridge(kList, bridge::BrowserKind::Edge);
  ASSERT_FALSE(edge.ok());
  EXPECT_EQ(edge.error(), Failure("no local edge bridge is registered; install the native host with `tarmel-web "
                                  "install-bridge --browser edge` and reload the edge extension"));
}

TEST_F(SendToBridge, ABadRegistryIsNamedWithTheReadersMessage) {
  // The file parses as JSON but lacks `entries`, so the error carries the path and the reader's
  // own position.
  std::ofstream(dir_ + "/bridge-registry.json") << R"({"version":1})";
  auto r = send_to_bridge(kList, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "read bridge registry " + dir_ + "/bridge-registry.json: missing field `entries` at line 1 column 13");
}

TEST_F(SendToBridge, TheNewestLiveEntryAnswersWhateverItSays) {
  // The dead "new" entry is tried first and fails, then "old" replies; the no-browser entry is
  // never reached, so its socket receives nothing.
  write_registry({{"old", "chrome"}, {"none", ""}, {"new", "chrome"}});  // "new" has no socket: dead
  FakeHost host(sock("old"), R"({"ok":false,"data":null,"error":{"code":"BRIDGE_NOT_CONNECTED"}})");
  FakeHost unused(sock("none"), R"({"ok":true,"data":1,"error":null})");
  auto r = send_to_bridge(kList, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(r->ok);
  ASSERT_TRUE(r->error.has_value());
  EXPECT_EQ(r->error->code, protocol::BridgeErrorCode::BridgeNotConnected);
  // The entry's own token goes out with the request.
  EXPECT_EQ(host.received(), R"({"authToken":"tok-old","request":{"type":"listSessions"}})");
}

TEST_F(SendToBridge, WhenNoneAnswersEveryAttemptIsNamed) {
  write_registry({{"quiet", ""}, {"gone", "chrome"}, {"edge1", "edge"}});
  {
    FakeHost quiet(sock("quiet"), "");  // accepts, then closes without a reply
    auto r = send_to_bridge(kList, bridge::BrowserKind::Chrome);
    ASSERT_FALSE(r.ok());
    const std::string& m = r.error().message;
    EXPECT_THAT(m, StartsWith("no registered bridge responded for chrome:\n" + sock("gone") + ": "));
    EXPECT_THAT(m, HasSubstr("\n" + sock("quiet") + ": "));
    // Two line breaks mean two attempts, gone and then quiet; the edge entry is not tried when
    // Chrome is asked for, and no newline trails the message.
    EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 2);
    EXPECT_NE(m.back(), '\n');
    EXPECT_TRUE(r.error().causes.empty());
    EXPECT_EQ(quiet.received(), R"({"authToken":"tok-quiet","request":{"type":"listSessions"}})");
  }
  // Now the quiet host's socket file is left with no one listening, as after a crash.
  ::setenv("TARMEL_BROWSER", "brave", 1);  // read only by the routing rule, not here
  auto automatic = send_to_bridge(kList, std::nullopt);
  ASSERT_FALSE(automatic.ok());
  EXPECT_THAT(automatic.error().message, StartsWith("no registered bridge responded for auto chrome->edge:\n"));
  // Three line breaks: the automatic route also tries the edge entry.
  EXPECT_EQ(std::count(automatic.error().message.begin(), automatic.error().message.end(), '\n'), 3);
}

// A host that floods its client is a failed entry like any other: the next entry is
// tried, and the failure names the cap.
TEST_F(SendToBridge, AFloodingHostIsAFailedEntry) {
  // "flood" is the newer entry, so it is tried first and fails before "live" answers.
  write_registry({{"live", "chrome"}, {"flood", "chrome"}});
  {
    FakeHost flood(sock("flood"), "", FakeHost::Mode::Flood);
    FakeHost live(sock("live"), R"({"ok":true,"data":1,"error":null})");
    auto r = send_to_bridge(kList, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->ok);
    EXPECT_EQ(live.received(), R"({"authToken":"tok-live","request":{"type":"listSessions"}})");
  }
  write_registry({{"flood", "chrome"}});
  FakeHost flood(sock("flood"), "", FakeHost::Mode::Flood);
  // A read, which the client waits long for: time to take the cap's worth of bytes on a
  // busy machine.
  auto r = send_to_bridge(L{L::Read{}}, std::nullopt);
  ASSERT_FALSE(r.ok());
  // 68157440 bytes is 65 MiB; with the only entry failing, the message holds just that attempt and
  // the cap.
  EXPECT_EQ(r.error().message, "no registered bridge responded for auto chrome->edge:\n" + sock("flood") +
                                   ": local bridge response exceeded 68157440 byte cap");
}

}  // namespace
}  // namespace tarmel::cli

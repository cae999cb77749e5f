/*
 * Drives send_to_bridge and parse_extension_version against registries written into a
 * configuration directory that belongs to one test. Most entries are dead: their socket paths name
 * files that never exist, so a request tries them, collects one connect failure per socket, and
 * ends in BRIDGE_UNAVAILABLE with those failures joined into the message. Some request kinds must
 * first pass a version gate, which fails with EXTENSION_TOO_OLD when no entry reports v1.1.0 or
 * newer. Live cases pair a scripted bridge host, which registers itself, with a stale copy of its
 * entry or with a local host that floods its replies, and the request must still reach the working
 * host.
 */
#include "mcp-server/tools/bridge_client.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bridge/registry.hpp"
#include "json/record.hpp"
#include "testing/scripted_extension/harness.hpp"

namespace tarmel::mcp {
namespace {

using protocol::BridgeRegistryEntry;

// The cases fix the grammar. Surrounding whitespace and any number of lowercase `v` are dropped.
// Up to three numeric parts are read, missing parts become 0, and anything after them from `-`,
// `+` or a fourth dot is ignored. Empty parts, non-digits, an uppercase `V`, an inner space, a
// sign or a value above 4294967295 make the text unreadable.
TEST(McpBridgeClient, ExtensionVersions) {
  struct Case {
    const char* text;
    std::optional<ExtensionVersion> version;
  };
  const Case cases[] = {
      {"1.1.0", ExtensionVersion{1, 1, 0}},
      {"v1.1", ExtensionVersion{1, 1, 0}},
      {"1.1.0-beta.2", ExtensionVersion{1, 1, 0}},
      {" 1.1.0\t", ExtensionVersion{1, 1, 0}},
      {"1.1.0.9", ExtensionVersion{1, 1, 0}},
      {"2", ExtensionVersion{2, 0, 0}},
      {"vv3.4+build", ExtensionVersion{3, 4, 0}},
      {"4294967295.0.1", ExtensionVersion{4294967295u, 0, 1}},
      {"1..1", std::nullopt},
      {"1.x", std::nullopt},
      {"", std::nullopt},
      {"V1.1.0", std::nullopt},
      {"1.1.0 beta", std::nullopt},
      {"4294967296", std::nullopt},
      {"1.", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_extension_version(c.text), c.version) << c.text;
}

// A configuration directory of the test's own with a registry of its choosing.
class McpBridgeClientRegistry : public ::testing::Test {
 protected:
  // Socket paths are built under this directory and copied into the fixed-size sun_path, so the
  // directory is kept short. TARMEL_BROWSER is cleared so the outer environment cannot change
  // which browser a request routes to.
  void SetUp() override {
    dir_ = testing::make_short_temp_dir("tmc-");
    setenv("TARMEL_WEB_CONFIG_DIR", dir_.c_str(), 1);
    unsetenv("TARMEL_BROWSER");
  }
  void TearDown() override {
    unsetenv("TARMEL_WEB_CONFIG_DIR");
    std::filesystem::remove_all(dir_);
  }

  // The socket file is never created unless a test binds it, so connecting fails with "No such
  // file or directory". The token is a fixed 64-character string, and the browser is chrome unless
  // one is given.
  BridgeRegistryEntry dead(const std::string& device, std::optional<std::string> version,
                           std::optional<std::string> browser = "chrome") {
    BridgeRegistryEntry e;
    e.device_id = device;
    e.socket_path = dir_ + "/" + device + ".sock";
    e.extension_version = std::move(version);
    e.browser = std::move(browser);
    e.auth_token = std::string(64, 'a');
    return e;
  }
  // Each call overwrites the whole file, so a later call in a test replaces every earlier entry.
  void write_registry(const std::vector<BridgeRegistryEntry>& entries) {
    std::ofstream(dir_ + "/bridge-registry.json") << json::to_pretty(protocol::BridgeRegistry{1, entries});
  }
  std::string registry_path() const { return dir_ + "/bridge-registry.json"; }

  std::string dir_;
};

// list_tabs is a kind held back by the version gate and list_sessions is not, as VersionGate
// shows.
protocol::LocalBridgeRequest list_tabs() { return {protocol::LocalBridgeRequest::ListTabs{}}; }
protocol::LocalBridgeRequest list_sessions() { return {protocol::LocalBridgeRequest::ListSessions{}}; }

TEST_F(McpBridgeClientRegistry, NothingRegistered) {
  // The fresh directory has no registry file yet, so this takes the empty-registry path, which
  // names the expected path in the message.
  auto r = send_to_bridge(1000, list_sessions(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "BRIDGE_UNAVAILABLE");
  EXPECT_EQ(r.error().rpc_code, -32001);
  EXPECT_EQ(r.error().message,
            "no local bridge is registered (registry empty at " + registry_path() +
                "). Install the host with `tarmel-web install-bridge --browser chrome` and reload Chrome, or use "
                "`--browser edge` if Chrome is not installed. Confirm with `tarmel-web doctor --browser chrome "
                "--json` or the matching Edge command.");
  EXPECT_EQ(r.error().next_action,
            "Run `tarmel-web doctor --browser chrome --json --clean-stale`, or the same command with `--browser "
            "edge`, then reload the matching extension.");

  // A chrome entry alone leaves nothing to route an Edge request to, and the message changes to
  // name the missing live edge entry.
  write_registry({dead("c1", "1.2.0")});
  auto edge = send_to_bridge(1000, list_sessions(), bridge::BrowserKind::Edge);
  ASSERT_FALSE(edge.ok());
  EXPECT_EQ(edge.error().message,
            "no local edge bridge is registered (registry at " + registry_path() +
                " has no live edge entry). Install the host with `tarmel-web install-bridge --browser edge`, "
                "install/reload the edge extension, then confirm with `tarmel-web doctor --browser edge --json`.");

  // A gated kind with nothing routed is still "nothing registered", not "too old".
  auto tabs = send_to_bridge(1000, list_tabs(), bridge::BrowserKind::Edge);
  ASSERT_FALSE(tabs.ok());
  EXPECT_EQ(tabs.error().code, "BRIDGE_UNAVAILABLE");
}

TEST_F(McpBridgeClientRegistry, DeadEntriesAreAllTriedAndReported) {
  // The second entry has no browser and is still tried; each failure is listed, joined by "; ".
  write_registry({dead("old", "1.2.0"), dead("new", "1.2.0", std::nullopt)});
  auto r = send_to_bridge(1000, list_sessions(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "BRIDGE_UNAVAILABLE");
  // OS error 2 is ENOENT: the socket file was never created.
  const std::string old_note = dir_ + "/old.sock: No such file or directory (os error 2)";
  const std::string new_note = dir_ + "/new.sock: No such file or directory (os error 2)";
  // Chrome entries come before those of no known browser.
  EXPECT_EQ(r.error().message,
            "no registered bridge responded for auto chrome->edge: " + old_note + "; " + new_note +
                ". The registry at " + registry_path() +
                " lists bridges that aren't accepting connections; likely the native host crashed or the browser "
                "extension was unloaded. Run `tarmel-web doctor --browser chrome --json --clean-stale` or the "
                "matching Edge command to drop dead entries, then reload the extension.");
}

TEST_F(McpBridgeClientRegistry, VersionGate) {
  // A single entry at 1.0.9 fails the gate before any connection is tried, so the error is
  // EXTENSION_TOO_OLD and not a connect failure.
  write_registry({dead("a", "1.0.9")});
  auto r = send_to_bridge(1000, list_tabs(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "EXTENSION_TOO_OLD");
  EXPECT_EQ(r.error().rpc_code, -32001);
  EXPECT_EQ(r.error().message,
            "`web_list_tabs` needs the TarmelAI Web extension v1.1.0 or newer, but the connected extension reports "
            "1.0.9. Update and reload the extension, then retry.");

  protocol::LocalBridgeRequest shot{protocol::LocalBridgeRequest::CaptureScreenshot{}};
  // Too old ahead of the only capable one: the gate passes and both are tried, newest first.
  write_registry({dead("capable", "1.1.0"), dead("newest", "1.0.0")});
  auto tried = send_to_bridge(1000, shot, std::nullopt);
  ASSERT_FALSE(tried.ok());
  EXPECT_EQ(tried.error().code, "BRIDGE_UNAVAILABLE");
  const std::string& m = tried.error().message;
  EXPECT_LT(m.find("/newest.sock"), m.find("/capable.sock")) << m;

  // A missing version is reported as "unknown" and an unreadable one as its own text. The reported
  // versions come in reverse registry order: x, y gives "garbage, unknown", and p, q, r below
  // gives ", 1.x, 1..1".
  write_registry({dead("x", std::nullopt), dead("y", "garbage")});
  auto unknown =
      send_to_bridge(1000, protocol::LocalBridgeRequest{protocol::LocalBridgeRequest::UnbindTab{}}, std::nullopt);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message,
            "`web_unbind_tab` needs the TarmelAI Web extension v1.1.0 or newer, but the connected extension reports "
            "garbage, unknown. Update and reload the extension, then retry.");

  // Versions that do not read are still entries: each one is listed, joined by position,
  // the empty one too.
  write_registry({dead("p", "1..1"), dead("q", "1.x"), dead("r", "")});
  auto unreadable_versions = send_to_bridge(1000, list_tabs(), std::nullopt);
  ASSERT_FALSE(unreadable_versions.ok());
  EXPECT_EQ(unreadable_versions.error().message,
            "`web_list_tabs` needs the TarmelAI Web extension v1.1.0 or newer, but the connected extension reports "
            ", 1.x, 1..1. Update and reload the extension, then retry.");

  // Kinds without the gate go to old extensions too.
  write_registry({dead("a", "0.1")});
  EXPECT_EQ(send_to_bridge(1000, list_sessions(), std::nullopt).error().code, "BRIDGE_UNAVAILABLE");
}

// A host that floods its client: 100 MiB, then it holds the connection until the
// client closes it (at most 30 s).
class FloodingHost {
 public:
  // Binds and listens on the entry's socket path; the thread serves one client at a time until
  // accept fails.
  explicit FloodingHost(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // Each chunk opens a reply whose data string never closes, so no complete message arrives.
        // The 100 chunks of just over 1 MiB add up to more than the client's cap.
        const std::string chunk = R"({"ok":true,"data":")" + std::string(1 << 20, 'x');
        // The sending stops as soon as send fails, for example once the client has closed.
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test process.
        for (int i = 0; i < 100 && ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0; ++i) {
        }
        // With no events requested, poll still returns on hang-up or error, so this waits for the
        // client to close, for at most 30000 ms.
        pollfd hangup{c, 0, 0};
        (void)::poll(&hangup, 1, 30000);
        ::close(c);
      }
    });
  }
  // Shutting down the listening socket makes the blocked accept return an error, so the thread
  // leaves its loop and can be joined.
  ~FloodingHost() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

 private:
  int fd_ = -1;
  std::thread thread_;
};

// Entries whose reply is no use are passed over for the next one, down to the live host:
// an earlier run's entry for the same socket (its token refused) and a host that floods.
TEST_F(McpBridgeClientRegistry, StaleAndFloodingEntriesArePassedOver) {
  // The scripted host writes its own single entry into this directory's registry. The stale copy
  // keeps that entry's socket but has a different device id and a token of all '0'.
  testing::ScriptedBridge host(testing::ScriptedBridgeOptions().in_config_dir(dir_));
  ASSERT_TRUE(host.ok()) << host.failure();
  auto registry = bridge::registry::read_registry_from_path(registry_path());
  ASSERT_TRUE(registry.ok());
  ASSERT_EQ(registry->entries.size(), 1u);
  BridgeRegistryEntry stale = registry->entries[0];
  stale.device_id = "stale";
  stale.auth_token = std::string(64, '0');
  BridgeRegistryEntry flooding = dead("flood", "1.2.0");
  FloodingHost flood(flooding.socket_path);
  const protocol::LocalBridgeRequest status{protocol::LocalBridgeRequest::Status{}};

  // The live entry plus a stale copy whose token the host refuses: the request must still succeed.
  write_registry({registry->entries[0], stale});
  auto r = send_to_bridge(5000, status, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->ok) << json::to_compact(*r);

  // Two minutes: time to take the cap's worth of bytes on a busy machine.
  write_registry({registry->entries[0], flooding});
  // The flooding entry must end in an error for that socket, not a hang, so the live entry can
  // answer within the timeout.
  auto past_flood = send_to_bridge(120000, status, std::nullopt);
  ASSERT_TRUE(past_flood.ok()) << past_flood.error().message;
  EXPECT_TRUE(past_flood->ok);

  // With only the flooding host registered, the failure note must name its socket and the byte
  // cap.
  write_registry({flooding});
  auto only_flood = send_to_bridge(120000, status, std::nullopt);
  ASSERT_FALSE(only_flood.ok());
  EXPECT_NE(only_flood.error().message.find(flooding.socket_path +
                                            ": local bridge response exceeded 68157440 byte cap"),
            std::string::npos)
      << only_flood.error().message;
}

TEST_F(McpBridgeClientRegistry, UnreadableRegistry) {
  // The entry's deviceId is an integer, not a string, so reading the registry fails.
  std::ofstream(registry_path()) << R"({"version":1,"entries":[{"deviceId":5}]})";
  auto r = send_to_bridge(1000, list_sessions(), std::nullopt);
  ASSERT_FALSE(r.ok());
  // A registry that does not read gives INTERNAL_ERROR (-32603) with the reader's location, kept
  // apart from the empty or dead registry cases that give BRIDGE_UNAVAILABLE.
  EXPECT_EQ(r.error().code, "INTERNAL_ERROR");
  EXPECT_EQ(r.error().rpc_code, -32603);
  EXPECT_EQ(r.error().message,
            "read bridge registry " + registry_path() + ": invalid type: integer `5`, expected a string at line 1 column 37");
}

}  // namespace
}  // namespace tarmel::mcp

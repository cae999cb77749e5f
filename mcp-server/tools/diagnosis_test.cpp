/*
 * Tests the diagnosis against a fresh temporary home and config directory, set for each test
 * through HOME and TARMEL_WEB_CONFIG_DIR, so manifest and registry reads land on files the fixture
 * writes. ManifestFindings runs a table of manifest texts through native_host_manifest_check, each
 * expected to end in one finding, then covers an unreadable path and refused file kinds. The other
 * tests build reports with no files, registries of dead entries whose sockets never exist, and
 * live bridges from the scripted extension harness, checking counts, messages, ordering and the
 * cap on shown entries.
 */
#include "mcp-server/tools/diagnosis.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "json/writer.hpp"
#include "mcp-server/tools/test_values.hpp"
#include "protocol/native.hpp"
#include "testing/planted.hpp"
#include "testing/scripted_extension/harness.hpp"

namespace tarmel::mcp {
namespace {

namespace fs = std::filesystem;
using bridge::BrowserKind;
using bridge::DiagnosticStatus;
using json::JsonValue;
using test_values::compact;

class McpDiagnosis : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own root: h serves as home, c as the config directory, and host is a stub
    // script.
    root_ = testing::make_short_temp_dir("tmd-");
    setenv("HOME", (root_ + "/h").c_str(), 1);
    setenv("TARMEL_WEB_CONFIG_DIR", (root_ + "/c").c_str(), 1);
    fs::create_directories(root_ + "/c");
    host_ = root_ + "/host";
    // The host only has to exist, because the manifest check just stats it; it is never made
    // executable.
    std::ofstream(host_) << "#!/bin/sh\n";
  }
  void TearDown() override {
    fs::remove_all(root_);
    unsetenv("TARMEL_WEB_CONFIG_DIR");
  }

  std::string manifest_path(std::string_view dir) const {
    // Builds the path the manifest check is expected to read under the home directory; dir is the
    // browser's folder, such as "Google/Chrome" or "Microsoft Edge".
    return root_ + "/h/Library/Application Support/" + std::string(dir) +
           "/NativeMessagingHosts/ai.tarmel.web_bridge.json";
  }
  void write_manifest(std::string_view dir, std::string_view text) const {
    fs::create_directories(fs::path(manifest_path(dir)).parent_path());
    std::ofstream(manifest_path(dir)) << text;
  }
  void write_registry(const std::vector<protocol::BridgeRegistryEntry>& entries) const {
    // Writes a version-1 registry holding these entries to bridge-registry.json in the config
    // directory, where the registry reader looks.
    std::ofstream(root_ + "/c/bridge-registry.json") << json::to_pretty(protocol::BridgeRegistry{1, entries});
  }
  // No socket file is ever created for this entry, so its probe fails as unreachable and counts as
  // stale; pid is 100 + i, so d6 has 106.
  protocol::BridgeRegistryEntry dead(int i, std::optional<std::string> browser = "chrome") const {
    protocol::BridgeRegistryEntry e;
    e.device_id = "d" + std::to_string(i);
    e.socket_path = root_ + "/d" + std::to_string(i) + ".sock";
    e.browser = std::move(browser);
    e.pid = 100 + i;
    return e;
  }

  std::string root_;
  std::string host_;
};

TEST_F(McpDiagnosis, ManifestFindings) {
  const std::string mp = manifest_path("Google/Chrome");
  const std::string base = R"("browser":"chrome","manifestPath":")" + mp + "\"";
  struct Case {
    std::string manifest;
    std::string message;
    const char* next;
    std::string details;  // the keys beyond browser and manifestPath
  };
  const std::string host = host_;
  const std::string a = "chrome-extension://ccgnillnpkmdnlghpclfgmdhodghlmpl/";
  const std::string b = "chrome-extension://mkcfpnhodgabjelikmpnfcdoahgbelpk/";
  // The cases climb the checks in order, each passing the earlier ones: parse, name, type, host
  // binary, empty origins, malformed origin, then success. The type case can use the nonexistent
  // /nope because type fails before the host is checked. The last case gives the manifest as a
  // JSON array in field order, which the reader accepts.
  const Case cases[] = {
      {"{", "invalid json: EOF while parsing an object at line 1 column 1", "Re-run `tarmel-web install-bridge`.", ""},
      {R"({"name":"ai.tarmel.web_bridge","path":"/x"})", "invalid json: missing field `type` at line 1 column 43",
       "Re-run `tarmel-web install-bridge`.", ""},
      {R"({"name":"other","path":"/x","type":"pipe"})", "wrong host name 'other', expected 'ai.tarmel.web_bridge'",
       "Re-run `tarmel-web install-bridge`.", R"("actualName":"other","expectedName":"ai.tarmel.web_bridge",)"},
      {R"({"name":"ai.tarmel.web_bridge","path":"/nope","type":"pipe"})", "unsupported type 'pipe', expected 'stdio'",
       "Re-run `tarmel-web install-bridge`.", R"("hostType":"pipe",)"},
      {R"({"name":"ai.tarmel.web_bridge","path":"/nope/host","type":"stdio","allowed_origins":["o"]})",
       "host binary missing: /nope/host", "Build or reinstall the native bridge host.", R"("hostPath":"/nope/host",)"},
      {R"({"name":"ai.tarmel.web_bridge","path":")" + host + R"(","type":"stdio","description":"d"})",
       "allowed origins are empty; Chromium will reject extension connections",
       "Re-run install with at least one --extension-id.", R"("hostPath":")" + host + R"(",)"},
      // An origin the browser cannot parse makes it refuse the whole manifest.
      {R"({"name":"ai.tarmel.web_bridge","path":")" + host + R"(","type":"stdio","allowed_origins":[")" + a +
           R"(","chrome-extension:///"]})",
       "malformed allowed origin 'chrome-extension:///', expected chrome-extension://<id>/ with an id of 32 letters "
       "a-p; the browser rejects this manifest",
       "Re-run `tarmel-web install-bridge --browser chrome --extension-id <id>`.",
       R"("allowedOrigins":[")" + a + R"(","chrome-extension:///"],"hostPath":")" + host + R"(",)"},
      {R"(["ai.tarmel.web_bridge",")" + host + R"(","stdio",[")" + a + R"(",")" + b + R"("]])",
       "ok: host=" + host + " origins=" + a + ", " + b, nullptr,
       R"("allowedOrigins":[")" + a + R"(",")" + b + R"("],"hostPath":")" + host + R"(",)"},
  };
  // required is false, but no case here is the missing one, so the flag never appears in details.
  for (const Case& c : cases) {
    write_manifest("Google/Chrome", c.manifest);
    auto check = native_host_manifest_check(BrowserKind::Chrome, false);
    ASSERT_TRUE(check.ok()) << c.manifest;
    EXPECT_EQ(check->name, "native_host_manifest_chrome");
    // A null next marks the single Ok case; every other case expects Failed.
    EXPECT_EQ(check->status, c.next ? DiagnosticStatus::Failed : DiagnosticStatus::Ok) << c.manifest;
    EXPECT_EQ(check->message, c.message) << c.manifest;
    EXPECT_EQ(check->next_action, c.next ? std::optional<std::string>(c.next) : std::nullopt) << c.manifest;
    // compact prints keys sorted, as the expected strings below show, so it does not matter that
    // c.details comes before base.
    auto want = json::parse("{" + c.details + base + "}");
    ASSERT_TRUE(want.ok()) << c.details;
    EXPECT_EQ(compact(*check->details), compact(*want));
  }
  // A manifest that cannot be read is named.
  fs::remove(mp);
  // A directory at the manifest path is neither not-found nor refused, so the check returns an
  // error instead of a finding.
  fs::create_directory(mp);
  auto unreadable = native_host_manifest_check(BrowserKind::Chrome, false);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message, "read native host manifest " + mp + ": Is a directory (os error 21)");
  // What is no manifest file is refused at once: a finding, as a damaged manifest is.
  for (const testing::NotAKeptFile& n : testing::not_kept_files(bridge::install::kMaxNativeHostManifestBytes)) {
    SCOPED_TRACE(n.what);
    fs::remove_all(mp);
    n.plant(mp);
    testing::within_a_minute(mp, [&] {
      auto check = native_host_manifest_check(BrowserKind::Chrome, true);
      ASSERT_TRUE(check.ok()) << check.error().message;
      EXPECT_EQ(check->status, DiagnosticStatus::Failed);
      EXPECT_EQ(check->message, "read native host manifest " + mp + ": " + n.cause);
      EXPECT_EQ(check->next_action, "Re-run `tarmel-web install-bridge`.");
      EXPECT_EQ(compact(*check->details), compact(*json::parse("{" + base + "}")));
    });
  }
}

TEST_F(McpDiagnosis, MissingManifestsAndNoRegistry) {
  // With no files written, both manifests are missing and there is no registry.
  auto report = browser_bridge_diagnostic_report(std::nullopt, true);
  ASSERT_TRUE(report.ok()) << report.error().message;
  // Four checks in order: the Chrome and Edge manifests, then the registry, then the tool list.
  ASSERT_EQ(report->checks.size(), 4u);
  EXPECT_EQ(report->checks[0].status, DiagnosticStatus::Warning);
  EXPECT_EQ(report->checks[0].message, "missing: " + manifest_path("Google/Chrome"));
  EXPECT_EQ(compact(*report->checks[0].details),
            R"({"browser":"chrome","manifestPath":")" + manifest_path("Google/Chrome") + R"(","required":false})");
  EXPECT_EQ(report->checks[1].name, "native_host_manifest_edge");
  EXPECT_EQ(report->checks[1].next_action, "Run `tarmel-web install-bridge --browser edge`.");
  EXPECT_EQ(report->checks[2].name, "bridge_registry");
  EXPECT_EQ(report->checks[2].status, DiagnosticStatus::Failed);
  EXPECT_EQ(report->checks[2].message, "no bridge registry entries found");
  // 18 is both the number of descriptor names and kToolCount here.
  EXPECT_EQ(report->checks[3].message, "tools/list ok: 18 visible tools, 18 canonical tools");
  // ok is false because the registry check Failed; the two manifest Warnings alone would leave it
  // true.
  EXPECT_FALSE(report->ok);
  EXPECT_TRUE(report->advanced_tools_exposed);
  EXPECT_EQ(browser_bridge_diagnostic_text(*report),
            "Tarmel browser bridge diagnosis ok=false browser=auto registry live=0/0 visibleTools=18\n"
            "- native_host_manifest_chrome: Warning: missing: " +
                manifest_path("Google/Chrome") +
                " next: Run `tarmel-web install-bridge --browser chrome`.\n"
                "- native_host_manifest_edge: Warning: missing: " +
                manifest_path("Microsoft Edge") +
                " next: Run `tarmel-web install-bridge --browser edge`.\n"
                "- bridge_registry: Failed: no bridge registry entries found next: Install/enable the Tarmel browser "
                "extension, then reload it so it connects to the native bridge.\n"
                "- mcp_tools_list: Ok: tools/list ok: 18 visible tools, 18 canonical tools\n"
                "Guidance: Browser extension is not connected to the local bridge. Enable or reload the Tarmel "
                "Chrome/Edge extension, then diagnose again. Do not use web_list_read_sessions to infer current "
                "browser tabs.");

  // A named browser's manifest is required.
  auto edge = browser_bridge_diagnostic_report(BrowserKind::Edge, false);
  ASSERT_TRUE(edge.ok());
  ASSERT_EQ(edge->checks.size(), 3u);
  // A named browser makes its manifest required, so the same missing file now gives Failed.
  EXPECT_EQ(edge->checks[0].status, DiagnosticStatus::Failed);
  EXPECT_EQ(edge->requested_browser, "edge");

  // No home directory: the manifest check is recorded, not a failure of the call.
  unsetenv("HOME");
  // With HOME unset, the manifest path cannot be resolved, so the error becomes the fallback
  // check: Failed because Brave was named, and with null details.
  auto homeless = browser_bridge_diagnostic_report(BrowserKind::Brave, false);
  ASSERT_TRUE(homeless.ok());
  EXPECT_EQ(homeless->checks[0].message, "unable to determine home directory");
  EXPECT_EQ(homeless->checks[0].status, DiagnosticStatus::Failed);
  EXPECT_FALSE(homeless->checks[0].details.has_value());
  EXPECT_EQ(compact(json::to_value(homeless->checks[0])),
            R"({"details":null,"message":"unable to determine home directory","name":"native_host_manifest_brave",)"
            R"("nextAction":"Run `tarmel-web install-bridge --browser brave`.","status":"failed"})");
}

TEST_F(McpDiagnosis, EveryRoutedEntryIsProbedFiveAreShown) {
  std::vector<protocol::BridgeRegistryEntry> entries;
  // Seven dead Chrome entries plus one Edge entry: eight in total, seven of which route to Chrome.
  for (int i = 0; i < 7; ++i) entries.push_back(dead(i));
  entries.push_back(dead(7, "edge"));
  write_registry(entries);
  auto r = bridge_registry_check(BrowserKind::Chrome);
  ASSERT_TRUE(r.ok());
  const auto& [c, counts] = *r;
  EXPECT_EQ(counts.total, 8u);
  EXPECT_EQ(counts.matching, 7u);
  // None of the sockets exist, so every matching entry is stale and the registry check Fails.
  EXPECT_EQ(counts.stale, 7u);
  EXPECT_EQ(c.message, "no live bridge entries responded; matching=7 stale=7");
  const auto& shown = c.details->find("entries")->as_array();
  // All seven entries are probed, but kMaxReportedEntries caps the shown list at five.
  ASSERT_EQ(shown.size(), 5u);
  EXPECT_EQ(shown[0].find("deviceId")->as_string(), "d6");  // newest first
  EXPECT_EQ(compact(shown[0]),
            R"x({"browser":"chrome","deviceId":"d6","error":"No such file or directory (os error 2)","pid":106,)x"
            R"x("socketExists":false,"status":"unreachable"})x");

  // No entry routes to Brave, so matching is zero while total stays 8.
  auto none = bridge_registry_check(BrowserKind::Brave);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->first.message, "registry has 8 entries but none match browser=brave");

  std::ofstream(root_ + "/c/bridge-registry.json") << "{";
  // A registry file that cannot be parsed fails the whole report, unlike manifest problems, which
  // become checks.
  auto broken = browser_bridge_diagnostic_report(std::nullopt, false);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().code, "INTERNAL_ERROR");
}

// Live bridges under the scripted extension: one durable, one too old, and a stale entry.
TEST_F(McpDiagnosis, LiveOldAndStaleEntries) {
  testing::ScriptedBridgeOptions options;
  options.config_dir = root_ + "/c";
  // Brings up a bridge whose extension reports version 1.2.2 for chrome, the durable minimum, so
  // the registry check is Ok.
  options.script = {"ready dev-new 1.2.2 chrome"};
  testing::ScriptedBridge durable(options);
  ASSERT_TRUE(durable.ok()) << durable.failure();
  auto only_durable = bridge_registry_check(std::nullopt);
  ASSERT_TRUE(only_durable.ok());
  EXPECT_EQ(only_durable->first.status, DiagnosticStatus::Ok);
  EXPECT_EQ(only_durable->first.message, "live bridge entries found: 1");

  // No origin and no browser named: an entry of no known browser.
  options.script = {"ready dev-old 1.2.1 -"};
  options.origin = std::nullopt;
  testing::ScriptedBridge old(options);
  ASSERT_TRUE(old.ok()) << old.failure();
  // The first bridge is still registered, so both entries are live, and only the 1.2.1 one is
  // incompatible.
  auto r = bridge_registry_check(std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->second.live, 2u);
  EXPECT_EQ(r->second.incompatible, 1u);
  EXPECT_EQ(r->first.status, DiagnosticStatus::Warning);
  EXPECT_EQ(r->first.message,
            "live bridge found, but 1 connected extension(s) are older than the durable-session minimum 1.2.2");
  const auto& shown = r->first.details->find("entries")->as_array();
  ASSERT_EQ(shown.size(), 2u);
  // Chrome entries before those of no known browser.
  EXPECT_EQ(shown[0].find("extensionVersion")->as_string(), "1.2.2");
  EXPECT_TRUE(shown[0].find("durableReadSessions")->as_bool());
  EXPECT_EQ(shown[1].find("browser")->as_string(), "unknown");
  EXPECT_FALSE(shown[1].find("durableReadSessions")->as_bool());
  // A live entry's socket exists, so socketExists is true.
  EXPECT_TRUE(shown[1].find("socketExists")->as_bool());
  auto report = browser_bridge_diagnostic_report(std::nullopt, false);
  ASSERT_TRUE(report.ok());
  // live > 0 with incompatible > 0 selects the old-extension guidance; 54 is the length of the
  // compared prefix.
  EXPECT_EQ(report->guidance.substr(0, 54), "The connected extension predates durable read sessions");
}

}  // namespace
}  // namespace tarmel::mcp

// The first proof in a real browser: Debian's Chromium, headless, loads the test
// extension of testing/extension, which opens a native port to the bridge host. With
// the host manifest that `tarmel-web install-bridge` wrote (given the extension's origin
// as the browser shows it), Chromium itself starts the real tarmel-web-bridge; the test
// then lists the real tab through `tarmel-web bridge tabs`, sees the live bridge in
// `tarmel-web doctor --json`, stops Chromium and checks that the host cleaned up after
// itself; last, a manifest with an origin Chromium refuses is reported by the doctor
// (cli/chromium_support.hpp says how Chromium is run).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/chromium_support.hpp"
#include "json/reader.hpp"
#include "protocol/read/responses.hpp"
#include "testing/read_model_cases.hpp"

namespace tarmel::cli {
namespace {

using namespace chromium;
using ::testing::HasSubstr;

TEST(Chromium, StartsTheBridgeHostThatTarmelWebTalksTo) {
  const std::string extension = testing::source_root() + "/testing/extension";
  auto manifest = json::parse(read_text(extension + "/manifest.json"));
  ASSERT_TRUE(manifest.ok()) << "no readable " << extension << "/manifest.json";
  const std::string id = extension_id_of_key(std::string(manifest->find("key")->as_string()));
  EXPECT_EQ(id, "ccgnillnpkmdnlghpclfgmdhodghlmpl");

  TempDir home("tw-b-");
  const std::vector<std::string> env = clean_env({"HOME=" + home.path()});
  // The origin as the browser shows it, pasted: reduced to the id it names.
  const std::string origin = "chrome-extension://" + id + "/";
  const Exited installed = web({"install-bridge", "--browser", "chromium", "--extension-id", origin}, env);
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_THAT(installed.out, HasSubstr("\nallowed origins: " + origin + "\n"));
  const std::string user_data = home / "Library/Application Support/Chromium";
  const std::string manifest_path = user_data + "/NativeMessagingHosts/ai.tarmel.web_bridge.json";
  ASSERT_TRUE(fs::exists(manifest_path));

  std::vector<std::string> args = browser_args(user_data, extension);
  args.push_back("about:blank");
  Browser chromium(args, env, home.path(), home / "chromium.log");
  ASSERT_TRUE(chromium.started()) << "cannot start chromium (scripts/setup installs it): " << chromium.failure();

  // The extension's native port makes Chromium start the host, which registers.
  const std::string registry = home / ".tarmel-web/bridge-registry.json";
  std::optional<protocol::BridgeRegistryEntry> entry;
  ASSERT_TRUE(eventually([&] { return (entry = registered(registry)).has_value(); }, std::chrono::seconds(60)))
      << "no bridge registered; chromium said:\n"
      << chromium.output();
  chromium.watch_host(static_cast<pid_t>(entry->pid));
  EXPECT_EQ(entry->browser, "chromium");
  EXPECT_EQ(entry->extension_version, "1.1.0");
  EXPECT_TRUE(fs::is_socket(entry->socket_path));

  // The bridge can answer before the page has loaded (its tab's url still empty): the
  // tabs are asked again until the page is there.
  Exited tabs;
  std::optional<protocol::read::BrowserTabListResponse> list;
  const auto page_listed = [&] {
    tabs = web({"bridge", "tabs", "--browser", "chromium"}, env);
    if (tabs.status != 0) return false;
    auto read = json::from_text<protocol::read::BrowserTabListResponse>(tabs.out);
    if (!read) return false;
    list = std::move(*read);
    return std::any_of(list->tabs.begin(), list->tabs.end(),
                       [](const auto& t) { return t.url == "about:blank" && t.active; });
  };
  ASSERT_TRUE(eventually(page_listed, std::chrono::seconds(30))) << tabs.status << " " << tabs.out << tabs.err;
  EXPECT_EQ(list->tabs.size(), list->count);

  const Exited doctor = web({"doctor", "--json", "--browser", "chromium"}, env);
  ASSERT_EQ(doctor.status, 0) << doctor.err;
  auto report = json::parse(doctor.out);
  ASSERT_TRUE(report.ok()) << doctor.out;
  EXPECT_TRUE(report->find("ok")->as_bool()) << doctor.out;
  EXPECT_EQ(report->find("liveRegistryEntries")->as_u64(), 1u);
  EXPECT_THAT(doctor.out, HasSubstr("\"message\": \"ok: host="));
  EXPECT_THAT(doctor.out, HasSubstr(" origins=" + origin + "\""));
  EXPECT_THAT(doctor.out, HasSubstr("\"message\": \"device=tarmel-test-extension browser=chromium pid=" +
                                    std::to_string(entry->pid) + " protocol=2 extension=1.1.0 socket=" +
                                    entry->socket_path + " age="));

  // Chromium closes the native port as it ends; the host removes its entry and socket.
  ASSERT_TRUE(chromium.stop()) << chromium.output();
  EXPECT_TRUE(eventually([&] { return !registered(registry) && !fs::exists(fs::symlink_status(entry->socket_path)); },
                         std::chrono::seconds(20)))
      << read_text(registry);
  EXPECT_TRUE(eventually([&] { return ::kill(static_cast<pid_t>(entry->pid), 0) != 0; }, std::chrono::seconds(10)));
  EXPECT_TRUE(eventually([&] { return processes_naming(home.path()).empty(); }, std::chrono::seconds(10)));
  const std::string log = read_text(home / ".tarmel-web/logs/bridge.log");
  EXPECT_THAT(log, HasSubstr("\"event\":\"native_host.stopped\""));
  EXPECT_THAT(log, HasSubstr("\"reason\":\"stdin_closed\""));
  EXPECT_THAT(log, HasSubstr("\"registryRemoved\":true"));

  // A manifest written by hand with the origin pasted into the origin form, which
  // Chromium refuses ("Invalid port"), is a failed check of the doctor.
  auto written = json::parse(read_text(manifest_path));
  ASSERT_TRUE(written.ok());
  const std::string doubled = "chrome-extension://" + origin + "/";
  json::JsonArray origins;
  origins.push_back(json::JsonValue(doubled));
  written->set("allowed_origins", json::JsonValue(std::move(origins)));
  write_text(manifest_path, json::to_pretty(*written));
  const Exited refused = web({"doctor", "--browser", "chromium"}, env);
  ASSERT_EQ(refused.status, 0) << refused.err;
  EXPECT_THAT(refused.out, HasSubstr("native_host_manifest: Failed: malformed allowed origin '" + doubled +
                                     "', expected chrome-extension://<id>/ with an id of 32 letters a-p; the browser "
                                     "rejects this manifest\n  next: Re-run `tarmel-web install-bridge --browser "
                                     "chromium --extension-id <id>`.\n"));
}

}  // namespace
}  // namespace tarmel::cli

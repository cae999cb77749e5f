// The first proof in a real browser: Debian's Chromium, headless, loads the test
// extension of testing/extension, which opens a native port to the bridge host. With
// the host manifest that `tarmel-web install-bridge` wrote, Chromium itself starts the
// real tarmel-web-bridge; the test then lists the real tab through `tarmel-web bridge
// tabs`, sees the live bridge in `tarmel-web doctor --json`, stops Chromium and checks
// that the host cleaned up after itself (cli/chromium_support.hpp says how Chromium is run).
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
  const Exited installed = web({"install-bridge", "--browser", "chromium", "--extension-id", id}, env);
  ASSERT_EQ(installed.status, 0) << installed.err;
  const std::string user_data = home / "Library/Application Support/Chromium";
  ASSERT_TRUE(fs::exists(user_data + "/NativeMessagingHosts/ai.tarmel.web_bridge.json"));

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
  EXPECT_EQ(entry->extension_version, "0.0.1");
  EXPECT_TRUE(fs::is_socket(entry->socket_path));

  const Exited tabs = web({"bridge", "tabs", "--browser", "chromium"}, env);
  ASSERT_EQ(tabs.status, 0) << tabs.err;
  auto list = json::from_text<protocol::read::BrowserTabListResponse>(tabs.out);
  ASSERT_TRUE(list.ok()) << tabs.out;
  ASSERT_GE(list->count, 1u) << tabs.out;
  EXPECT_EQ(list->tabs.size(), list->count);
  EXPECT_TRUE(std::any_of(list->tabs.begin(), list->tabs.end(),
                          [](const auto& t) { return t.url == "about:blank" && t.active; }))
      << tabs.out;

  const Exited doctor = web({"doctor", "--json", "--browser", "chromium"}, env);
  ASSERT_EQ(doctor.status, 0) << doctor.err;
  auto report = json::parse(doctor.out);
  ASSERT_TRUE(report.ok()) << doctor.out;
  EXPECT_TRUE(report->find("ok")->as_bool()) << doctor.out;
  EXPECT_EQ(report->find("liveRegistryEntries")->as_u64(), 1u);
  EXPECT_THAT(doctor.out, HasSubstr("\"message\": \"ok: host="));
  EXPECT_THAT(doctor.out, HasSubstr("\"message\": \"device=tarmel-test-extension browser=chromium pid=" +
                                    std::to_string(entry->pid) + " protocol=2 extension=0.0.1 socket=" +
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
}

}  // namespace
}  // namespace tarmel::cli

// The first proof in a real browser: Debian's Chromium, headless, loads the test
// extension of testing/extension, which opens a native port to the bridge host. With
// the host manifest that `tarmel-web install-bridge` wrote, Chromium itself starts the
// real tarmel-web-bridge; the test then lists the real tab through `tarmel-web bridge
// tabs`, sees the live bridge in `tarmel-web doctor --json`, stops Chromium and checks
// that the host cleaned up after itself.
//
// What works with Debian's chromium 156 here: `--headless=new` runs the full browser,
// which loads an unpacked extension from --load-extension (with
// --disable-extensions-except naming the same directory) and starts its background
// service worker at once. Chromium reads user-level host manifests from
// <user-data-dir>/NativeMessagingHosts, so a user data directory of
// "$HOME/Library/Application Support/Chromium" makes it find the manifest exactly
// where install-bridge puts it. As root (CI) it needs --no-sandbox.
//
// Chromium runs in a session of its own (setsid), so that whatever happens, one kill
// of its process group ends every process it started; its output goes to a file that
// a failure shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/test_support.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "platform/time.hpp"
#include "protocol/native.hpp"
#include "protocol/read/responses.hpp"
#include "testing/read_model_cases.hpp"

namespace tarmel::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kDeviceId = "tarmel-test-extension";

// The id Chromium gives an extension with a `key`: the first 32 hex digits of the
// SHA-256 of the key's DER bytes, each digit 0-f written as a letter a-p.
std::string extension_id_of_key(std::string_view base64_key) {
  std::string der(base64_key.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(der.data()),
                                reinterpret_cast<const unsigned char*>(base64_key.data()),
                                static_cast<int>(base64_key.size()));
  if (n < 0) return "bad base64";
  std::size_t padding = 0;
  for (std::size_t i = base64_key.size(); i > 0 && base64_key[i - 1] == '='; --i) ++padding;
  der.resize(static_cast<std::size_t>(n) - padding);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &len, EVP_sha256(), nullptr) != 1) return "no digest";
  std::string id;
  for (int i = 0; i < 16; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0xf));
  }
  return id;
}

// Waits, with a deadline, until `done` holds.
template <class F>
bool eventually(F done, std::chrono::seconds limit) {
  const auto deadline = platform::MonotonicClock::now() + limit;
  while (!done()) {
    if (platform::MonotonicClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The live processes whose command line names `text` (zombies have none).
std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& d : fs::directory_iterator("/proc", ec)) {
    const std::string name = d.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read_text(d.path().string() + "/cmdline");
    if (cmdline.find(text) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Chromium and everything it started, ended on every way out of the test. Most of its
// processes share its process group; its crash handlers detach into sessions of their
// own, but name the crash database under our temporary HOME, and end when the browser
// does. The destructor waits for all of them (and for the host) before the
// directories go.
class Browser {
 public:
  Browser(std::vector<std::string> args, std::vector<std::string> env, std::string home, std::string log)
      : home_(std::move(home)), log_(std::move(log)) {
    std::vector<std::string> argv{"/bin/sh", "-c", "exec setsid \"$@\" >\"$0\" 2>&1 </dev/null", log_, "chromium"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = platform::spawn(platform::SpawnOptions{std::move(argv), false, std::move(env)});
    if (child) child_.emplace(std::move(*child));
    else failure_ = child.error().message;
  }
  ~Browser() {
    if (child_) ::kill(-child_->pid(), SIGKILL);
    child_.reset();
    if (host_pid_ > 0 && !eventually([&] { return ::kill(host_pid_, 0) != 0; }, std::chrono::seconds(10)))
      ::kill(host_pid_, SIGKILL);
    if (!eventually([&] { return processes_naming(home_).empty(); }, std::chrono::seconds(10)))
      for (pid_t pid : processes_naming(home_)) ::kill(pid, SIGKILL);
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool started() const { return child_.has_value(); }
  const std::string& failure() const { return failure_; }
  // The host Chromium started, ended too if it outlives the browser.
  void watch_host(pid_t pid) { host_pid_ = pid; }
  std::string output() const { return read_text(log_); }

  // A normal shutdown: SIGTERM to the browser, which ends its own processes. What is
  // left of its group is killed only at the end, after the host had time to clean up.
  bool stop() {
    if (!child_) return false;
    ::kill(child_->pid(), SIGTERM);
    auto done = child_->wait_for(std::chrono::seconds(30));
    return done && done->has_value();
  }

 private:
  std::string home_;
  std::string log_;
  std::optional<platform::Child> child_;
  std::string failure_;
  pid_t host_pid_ = -1;
};

std::optional<protocol::BridgeRegistryEntry> registered(const std::string& registry_path) {
  auto registry = json::from_text<protocol::BridgeRegistry>(read_text(registry_path));
  if (!registry) return std::nullopt;
  for (const auto& e : registry->entries)
    if (e.device_id == kDeviceId) return e;
  return std::nullopt;
}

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

  Browser chromium({"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--user-data-dir=" + user_data, "--disable-extensions-except=" + extension,
                    "--load-extension=" + extension, "about:blank"},
                   env, home.path(), home / "chromium.log");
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

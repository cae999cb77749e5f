#pragma once

// For tests that run Debian's Chromium with the test extension of testing/extension:
// the extension's id, the browser as a child that is always ended with everything it
// started, and the bridge it makes Chromium start.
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

#include <openssl/evp.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/test_support.hpp"
#include "json/record.hpp"
#include "platform/process.hpp"
#include "platform/time.hpp"
#include "protocol/native.hpp"

namespace tarmel::cli::chromium {

namespace fs = std::filesystem;

inline constexpr const char* kDeviceId = "tarmel-test-extension";

// The id Chromium gives an extension with a `key`: the first 32 hex digits of the
// SHA-256 of the key's DER bytes, each digit 0-f written as a letter a-p.
inline std::string extension_id_of_key(std::string_view base64_key) {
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
inline bool eventually(F done, std::chrono::seconds limit) {
  const auto deadline = platform::MonotonicClock::now() + limit;
  while (!done()) {
    if (platform::MonotonicClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The live processes whose command line names `text` (zombies have none).
inline std::vector<pid_t> processes_naming(const std::string& text) {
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

inline std::optional<protocol::BridgeRegistryEntry> registered(const std::string& registry_path) {
  auto registry = json::from_text<protocol::BridgeRegistry>(read_text(registry_path));
  if (!registry) return std::nullopt;
  for (const auto& e : registry->entries)
    if (e.device_id == kDeviceId) return e;
  return std::nullopt;
}

// The flags every test starts Chromium with: headless, with no network of its own
// (this machine's network is closed), the test extension loaded, the user data
// directory where install-bridge writes Chromium's manifest.
inline std::vector<std::string> browser_args(const std::string& user_data, const std::string& extension) {
  return {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
          "--disable-background-networking", "--disable-component-update", "--disable-sync",
          "--user-data-dir=" + user_data, "--disable-extensions-except=" + extension,
          "--load-extension=" + extension};
}

}  // namespace tarmel::cli::chromium

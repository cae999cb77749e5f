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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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
#include "testing/process_files.hpp"
#include "testing/read_model_cases.hpp"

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

// The live processes whose command line names `text` (zombies have none; one that
// ends while it is looked at is not counted).
inline std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> found;
  for (pid_t pid : testing::process_ids()) {
    const auto cmdline = testing::process_file(pid, "cmdline");
    if (cmdline && cmdline->find(text) != std::string::npos) found.push_back(pid);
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

// ---------------------------------------------------------------- pages and the browser
// of the read tests

// A loopback HTTP/1.1 server of test pages on 127.0.0.1 (an ephemeral port): a GET is
// answered by its path (the query is kept in the record of requests, not used for
// routing), one request per connection. A held page sends its head and the start of
// its body, then nothing more until release() or the end of the server, so a browser
// waits on it as on a slow page.
class PageServer {
 public:
  static constexpr const char* kHtml = "text/html; charset=utf-8";

  PageServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 64) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~PageServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (accepter_.joinable()) accepter_.join();
    std::vector<std::thread> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& t : connections) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  bool started() const { return port_ != 0; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  void page(std::string path, std::string body, std::string type = kHtml) {
    std::lock_guard lock(mutex_);
    pages_[std::move(path)] = Page{std::make_shared<const std::string>(std::move(body)), std::move(type), false};
  }
  // Serves `start` of a body said to be longer, and holds the rest back.
  void hold(std::string path, std::string start) {
    std::lock_guard lock(mutex_);
    pages_[std::move(path)] = Page{std::make_shared<const std::string>(std::move(start)), kHtml, true};
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  // The request targets (path and query) in the order they came.
  std::vector<std::string> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }
  // The first target that begins with `prefix`, waited for.
  std::optional<std::string> wait_for_request(std::string_view prefix, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& t : requested_)
        if (t.starts_with(prefix)) found = t;
      return found.has_value();
    });
    return found;
  }

 private:
  struct Page {
    std::shared_ptr<const std::string> body;
    std::string type;
    bool held = false;
  };

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void accept_loop() {
    while (!stopping()) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Waits (in steps, so the end of the server is seen) until `fd` is ready for `events`;
  // false at the deadline or the end.
  bool ready(int fd, short events, platform::MonotonicClock::time_point deadline) {
    while (!stopping() && platform::MonotonicClock::now() < deadline) {
      pollfd p{fd, events, 0};
      const int n = ::poll(&p, 1, 100);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
    return false;
  }

  bool send_all(int fd, std::string_view bytes) {
    const auto deadline = platform::MonotonicClock::now() + std::chrono::seconds(60);
    while (!bytes.empty()) {
      if (!ready(fd, POLLOUT, deadline)) return false;
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve(int fd) {
    // The request head, read within 10 s and 64 KiB (a browser's spare connection may
    // send nothing at all).
    std::string head;
    const auto deadline = platform::MonotonicClock::now() + std::chrono::seconds(10);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      if (!ready(fd, POLLIN, deadline)) return;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) return;
    const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string path = target.substr(0, target.find('?'));
    std::optional<Page> page;
    {
      std::lock_guard lock(mutex_);
      requested_.push_back(target);
      if (auto it = pages_.find(path); it != pages_.end()) page = it->second;
    }
    changed_.notify_all();
    if (!page) {
      send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const std::size_t length = page->body->size() + (page->held ? 1u << 20 : 0);
    const std::string response_head = "HTTP/1.1 200 OK\r\nContent-Type: " + page->type +
                                      "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(length) +
                                      "\r\nConnection: close\r\n\r\n";
    if (!send_all(fd, response_head) || !send_all(fd, *page->body) || !page->held) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || released_; });
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread accepter_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool released_ = false;
  std::map<std::string, Page, std::less<>> pages_;
  std::vector<std::string> requested_;
  std::vector<std::thread> connections_;
};

// Page text of exactly `bytes` bytes of UTF-8: lines of `line_words` words with tabs and
// accented letters (`rich` adds letters of other scripts and emoji, which cost the
// browser font fallback; large pages go without, and with long lines, since the browser's
// layout costs most per line). It starts and ends with a letter and holds no markup
// character, so a page of it gives it back as its innerText.
inline std::string page_text(std::size_t bytes, bool rich, std::size_t line_words, std::uint32_t seed = 1) {
  static constexpr std::string_view kWords[] = {"alpha", "beta", "gamma", "caf\u00e9", "na\u00efve", "\u00fcber",
                                                "\u20acuro", "tab\there", "x", "delta"};
  static constexpr std::string_view kRich[] = {"\u65e5\u672c\u8a9e", "emoji\U0001F600", "\u0436\u0443\u043a",
                                               "\u05e9\u05dc\u05d5\u05dd"};
  std::string text;
  text.reserve(bytes + 32);
  std::uint32_t x = seed;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  for (std::size_t word = 0; text.size() < bytes; ++word) {
    if (word > 0) text += word % line_words == 0 ? '\n' : ' ';
    const std::uint32_t r = next() >> 8;
    text += rich && r % 5 == 0 ? kRich[(r / 5) % std::size(kRich)] : kWords[r % std::size(kWords)];
  }
  // Cut back to a character boundary within the size, then fill up with letters.
  text.resize(bytes);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.pop_back();
  text.append(bytes - text.size(), 'z');
  return text;
}

// A page showing `text` as it is: its lines in <pre> blocks of 40 lines (one block
// would be laid out again and again as it loads), which innerText joins with a line break.
inline std::string text_page(std::string_view title, std::string_view text) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
                     "</title><style>pre{margin:0}</style></head><body><pre>";
  html.reserve(text.size() + 4096);
  std::size_t lines = 0;
  for (char c : text) {
    if (c == '\n' && ++lines % 40 == 0) {
      html += "</pre><pre>";
      continue;
    }
    html += c;
  }
  html += "</pre></body></html>";
  return html;
}

// The width and height of a PNG whose chunks are whole, each with the right CRC, from
// the signature to IEND; unset for anything else.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view png) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(png[at]) << 24 |
                                      static_cast<unsigned char>(png[at + 1]) << 16 |
                                      static_cast<unsigned char>(png[at + 2]) << 8 | static_cast<unsigned char>(png[at + 3]));
  };
  auto crc32 = [](std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
  };
  if (!png.starts_with(kSignature)) return std::nullopt;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  bool data = false;
  for (std::size_t at = kSignature.size(); at + 12 <= png.size();) {
    const std::uint32_t length = u32(at);
    if (length > png.size() - at - 12) return std::nullopt;
    const std::string_view type = png.substr(at + 4, 4);
    if (crc32(png.substr(at + 4, 4 + length)) != u32(at + 8 + length)) return std::nullopt;
    if (type == "IHDR" && length == 13 && at == kSignature.size()) size.emplace(u32(at + 8), u32(at + 12));
    if (type == "IDAT") data = true;
    at += 12 + length;
    if (type == "IEND") return size && data && at == png.size() ? size : std::nullopt;
  }
  return std::nullopt;
}

// Chromium with the test extension in a temporary HOME, and the bridge host it started
// through the manifest that install-bridge wrote, registered.
class BridgedBrowser {
 public:
  BridgedBrowser() : home_("tw-r-") {
    env_ = clean_env({"HOME=" + home_.path()});
    const std::string extension = testing::source_root() + "/testing/extension";
    const Exited installed =
        web({"install-bridge", "--browser", "chromium", "--extension-id", "ccgnillnpkmdnlghpclfgmdhodghlmpl"}, env_);
    if (installed.status != 0) {
      failure_ = "install-bridge: " + installed.err;
      return;
    }
    std::vector<std::string> args = browser_args(home_ / "Library/Application Support/Chromium", extension);
    args.push_back("about:blank");
    browser_ = std::make_unique<Browser>(args, env_, home_.path(), home_ / "chromium.log");
    if (!browser_->started()) {
      failure_ = "cannot start chromium (scripts/setup installs it): " + browser_->failure();
      return;
    }
    if (!eventually([&] { return (entry_ = registered(registry_path())).has_value(); }, std::chrono::seconds(60))) {
      failure_ = "no bridge registered; chromium said:\n" + browser_->output();
      return;
    }
    browser_->watch_host(static_cast<pid_t>(entry_->pid));
  }

  // Empty when the browser runs with its host registered.
  const std::string& failure() const { return failure_; }
  const std::string& home() const { return home_.path(); }
  std::string config_dir() const { return home_ / ".tarmel-web"; }
  std::string registry_path() const { return config_dir() + "/bridge-registry.json"; }
  std::string log() const { return read_text(config_dir() + "/logs/bridge.log"); }
  const std::vector<std::string>& env() const { return env_; }
  const protocol::BridgeRegistryEntry& entry() const { return *entry_; }
  Browser& browser() { return *browser_; }

  // tarmel-web with this HOME, given a minute per command unless told otherwise.
  Exited web_command(const std::vector<std::string>& args,
                     std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
    std::vector<std::string> argv{kWeb};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_argv(std::move(argv), env_, limit);
  }

 private:
  TempDir home_;
  std::vector<std::string> env_;
  std::unique_ptr<Browser> browser_;
  std::optional<protocol::BridgeRegistryEntry> entry_;
  std::string failure_;
};

}  // namespace tarmel::cli::chromium

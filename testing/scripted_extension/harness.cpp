/*
 * Runs a scripted extension as a child process that starts a host, and lets tests drive and
 * observe it. A reader thread splits the child's standard output and error into lines under mu_
 * and wakes waiters through cv_. wait_for then finds lines by leading word, using one cursor per
 * prefix. Start-up waits for "started", sends the script lines, and for a registered host takes
 * the token and socket path and confirms the script with a "mark" round trip. Requests then reach
 * the host over its Unix socket, log events are read from the config directory's log file, and the
 * destructor closes input, waits or kills, joins the reader and removes the temporary directories.
 */
#include "testing/scripted_extension/harness.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "bridge/local_transport.hpp"
#include "json/reader.hpp"
#include "platform/fs.hpp"

extern char** environ;

namespace tarmel::testing {

namespace {

namespace fs = std::filesystem;

// The prefix matches only as a whole word: "frame" matches "frame {...}" and "frame" but not
// "frames". An empty prefix, or one ending in a space, matches any line it starts.
bool starts_with_word(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return false;
  return line.size() == prefix.size() || prefix.empty() || prefix.back() == ' ' || line[prefix.size()] == ' ';
}

// Drops the prefix and one separating space unless the prefix already ended in one: "registered T
// /p" with "registered" gives "T /p".
std::string after_prefix(std::string_view line, std::string_view prefix) {
  line.remove_prefix(prefix.size());
  if (!line.empty() && line.front() == ' ' && (prefix.empty() || prefix.back() != ' ')) line.remove_prefix(1);
  return std::string(line);
}

}  // namespace

// Returns an empty string when no directory could be made.
std::string make_short_temp_dir(std::string_view prefix) {
  auto dir = platform::create_unique_dir("/tmp", prefix);
  return dir ? *dir : std::string();
}

// Only POLLHUP and POLLERR, which poll always reports, can end the wait. Each poll sleeps at most
// one second, and the remaining time is recomputed after every wake or EINTR.
bool wait_for_hangup(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // No events asked for: what is waiting to be read does not count, a hang-up does.
    pollfd p{fd, 0, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1000)));
    if (n > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

ScriptedBridge::ScriptedBridge(ScriptedBridgeOptions options) { start(options); }

// Any failure records its reason through fail and returns, leaving later members unset.
void ScriptedBridge::start(const ScriptedBridgeOptions& options) {
  config_dir_ = options.config_dir;
  home_ = options.home;
  // A directory that was not given gets a new temporary one that is removed later; given
  // directories are never removed.
  for (std::string* dir : {&config_dir_, &home_}) {
    if (!dir->empty()) continue;
    *dir = make_short_temp_dir();
    if (dir->empty()) return fail("cannot make a temporary directory");
    remove_dirs_.push_back(*dir);
  }
  std::string extension = options.extension_path;
  if (extension.empty()) {
    auto exe = platform::current_exe();
    if (!exe) return fail("cannot find the test program: " + exe.error().message);
    // By default the extension binary is looked for beside the running test program.
    extension = (fs::path(*exe).parent_path() / "scripted_extension").string();
  }
  std::vector<std::string> argv{extension, "--config-dir", config_dir_, "--home", home_};
  if (!options.host_path.empty()) argv.insert(argv.end(), {"--host", options.host_path});
  if (options.origin)
    argv.insert(argv.end(), {"--origin", *options.origin});
  else
    argv.push_back("--no-origin");
  if (options.quiet_frames) argv.push_back("--quiet-frames");

  auto child = platform::spawn(platform::SpawnOptions{argv, false, std::nullopt});
  if (!child) return fail("cannot start " + extension + ": " + child.error().message);
  extension_.emplace(std::move(*child));
  // The reader must start before the first wait_for, which sees only lines this thread has
  // appended.
  reader_ = std::thread([this] { read_output(); });

  // Start-up waits are long: on a busy machine two programs start and a registry is written.
  auto started = wait_for("started", std::chrono::seconds(60));
  if (!started) return fail("the scripted extension did not start the host");
  // The "started" line carries the host's process id; std::stol throws if it is not a number.
  host_pid_ = static_cast<pid_t>(std::stol(*started));
  for (const auto& line : options.script) send(line);
  if (options.wait_registered) {
    auto registered = wait_for("registered", std::chrono::seconds(60));
    if (!registered) return fail("the host did not register");
    // The "registered" text is split at its first space into the token and the socket path.
    const std::size_t sp = registered->find(' ');
    token_ = registered->substr(0, sp);
    socket_path_ = registered->substr(sp + 1);
    // The lines after `ready` arrive on a pipe of their own and may still be on their
    // way when the host registers: a test's first request must find its rules in force.
    send("mark script-in-force");
    if (!wait_for("mark", std::chrono::seconds(60))) return fail("the script was not carried out");
  }
}

// The shutdown order matters: stop the child first, so both pipes close and the reader thread can
// end before it is joined.
ScriptedBridge::~ScriptedBridge() {
  if (extension_) {
    // The end of the extension's input closes the host's; both should then end.
    extension_->close_stdin();
    // Gives the child up to ten seconds to report "exited", then up to five for the process to
    // end, and kills it otherwise.
    wait_exit(std::chrono::seconds(10));
    auto done = extension_->wait_for(std::chrono::seconds(5));
    if (!done || !done->has_value()) {
      (void)extension_->kill(SIGKILL);
      (void)extension_->wait();
    }
  }
  if (reader_.joinable()) reader_.join();
  extension_.reset();
  for (const auto& dir : remove_dirs_) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}

// Every line seen so far is appended to the reason to help explain the failure.
void ScriptedBridge::fail(std::string why) {
  std::lock_guard lock(mu_);
  failure_ = std::move(why);
  for (const auto& l : lines_) failure_ += "\n  " + l;
}

// Each stream keeps its own partial line and is dropped from polling at end of file or on a read
// error. Standard error lines are tagged "extension-stderr ". A final line without a newline is
// never stored.
void ScriptedBridge::read_output() {
  int fds[2] = {extension_->stdout_fd(), extension_->stderr_fd()};
  std::string partial[2];
  char buf[65536];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) p[n++] = pollfd{fds[i], POLLIN, 0};
    if (::poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (p[k].revents == 0) continue;
      const int which = p[k].fd == fds[0] ? 0 : 1;
      const ssize_t r = ::read(fds[which], buf, sizeof buf);
      if (r <= 0) {
        fds[which] = -1;
        continue;
      }
      partial[which].append(buf, static_cast<std::size_t>(r));
      std::size_t nl;
      // The lock is taken only after the read, so waiters are not blocked while the thread sits in
      // read.
      std::lock_guard lock(mu_);
      while ((nl = partial[which].find('\n')) != std::string::npos) {
        std::string line = partial[which].substr(0, nl);
        partial[which].erase(0, nl + 1);
        lines_.push_back(which == 0 ? std::move(line) : "extension-stderr " + line);
      }
      cv_.notify_all();
    }
  }
  // With output_ended_ set, a waiter whose line never came returns at once instead of at its
  // deadline.
  std::lock_guard lock(mu_);
  output_ended_ = true;
  cv_.notify_all();
}

// Copies this process's environment but replaces TARMEL_WEB_CONFIG_DIR and HOME, so a client
// started with it uses this bridge's directories.
std::vector<std::string> ScriptedBridge::client_env() const {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("TARMEL_WEB_CONFIG_DIR=") || kv.starts_with("HOME=")) continue;
    env.emplace_back(kv);
  }
  env.push_back("TARMEL_WEB_CONFIG_DIR=" + config_dir_);
  env.push_back("HOME=" + home_);
  return env;
}

// Does nothing once the extension's input is closed. Partial writes are continued and EINTR is
// retried; any other error drops the rest of the line.
void ScriptedBridge::send(std::string_view line) {
  if (!extension_ || extension_->stdin_fd() < 0) return;
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(extension_->stdin_fd(), rest.data(), rest.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Each prefix has its own cursor, so successive calls return successive matching lines, each once:
// with two "frame" lines, the first call gets the first and the second call gets the second.
// Different prefixes do not affect each other.
std::optional<std::string> ScriptedBridge::wait_for(std::string_view prefix, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  auto it = cursors_.find(prefix);
  if (it == cursors_.end()) it = cursors_.emplace(std::string(prefix), 0).first;
  std::size_t& cursor = it->second;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (; cursor < lines_.size(); ++cursor) {
      if (starts_with_word(lines_[cursor], prefix)) return after_prefix(lines_[cursor++], prefix);
    }
    if (output_ended_) return std::nullopt;
    // After a timeout the lines are scanned once more, since some may have been appended while
    // this thread waited for the lock.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; cursor < lines_.size(); ++cursor)
        if (starts_with_word(lines_[cursor], prefix)) return after_prefix(lines_[cursor++], prefix);
      return std::nullopt;
    }
  }
}

// Scans every line from the start and ignores and leaves the cursors alone.
std::vector<std::string> ScriptedBridge::lines(std::string_view prefix) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& l : lines_)
    if (starts_with_word(l, prefix)) out.push_back(after_prefix(l, prefix));
  return out;
}

// Frames that are not valid JSON or whose "type" is not the string "command" are skipped.
std::vector<json::JsonValue> ScriptedBridge::commands() const {
  std::vector<json::JsonValue> out;
  for (const auto& frame : lines("frame")) {
    auto v = json::parse(frame);
    if (!v) continue;
    const auto* type = v->find("type");
    if (type && type->is_string() && type->as_string() == "command") out.push_back(std::move(*v));
  }
  return out;
}

// Shares the "frame" cursor with wait_for, so non-command frames passed over here are used up for
// later calls too.
std::optional<json::JsonValue> ScriptedBridge::next_command(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    auto frame = wait_for("frame", std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    if (!frame) return std::nullopt;
    auto v = json::parse(*frame);
    if (!v) continue;
    const auto* type = v->find("type");
    if (type && type->is_string() && type->as_string() == "command") return std::move(*v);
  }
}

// All lines are scanned first, ignoring the cursor, so an "exited" line that was already consumed
// still counts.
std::optional<std::string> ScriptedBridge::wait_exit(std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (starts_with_word(l, "exited")) return after_prefix(l, "exited");
  }
  return wait_for("exited", limit);
}

// One JSON value per line. Lines that fail to parse, such as a last line still being written, are
// skipped. A missing file gives an empty list.
std::vector<json::JsonValue> ScriptedBridge::log_events() const {
  std::vector<json::JsonValue> out;
  auto text = platform::read_file(fs::path(config_dir_) / "logs" / "bridge.log");
  if (!text) return out;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t nl = text->find('\n', start);
    if (nl == std::string::npos) nl = text->size();
    auto v = json::parse(std::string_view(*text).substr(start, nl - start));
    if (v) out.push_back(std::move(*v));
    start = nl + 1;
  }
  return out;
}

// A missing or non-string name becomes an empty string, so each entry lines up with log_events.
std::vector<std::string> ScriptedBridge::log_event_names() const {
  std::vector<std::string> out;
  for (const auto& e : log_events()) {
    const auto* name = e.find("event");
    out.push_back(name && name->is_string() ? std::string(name->as_string()) : std::string());
  }
  return out;
}

// Re-reads the whole log every 10 ms and counts the events named name; it succeeds once there are
// at least wanted of them.
bool ScriptedBridge::wait_for_log_event(std::string_view name, std::size_t wanted,
                                        std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto names = log_event_names();
    if (static_cast<std::size_t>(std::count(names.begin(), names.end(), name)) >= wanted) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The same limit serves both as the exchange's deadline and as its millisecond argument.
platform::Result<std::string> ScriptedBridge::exchange(std::string_view bytes, std::chrono::milliseconds limit) const {
  const auto ms = static_cast<std::uint64_t>(limit.count());
  auto reply = bridge::local_transport::exchange_bytes(socket_path_, bytes, platform::deadline_after(ms), ms);
  if (!reply) return reply.take_error();
  return std::string(reply->view());
}

// The token is spliced into the text as it stands, and request_json must already be JSON.
std::string ScriptedBridge::envelope(std::string_view request_json) const {
  std::string envelope = "{\"authToken\":\"" + token_ + "\",\"request\":";
  envelope += request_json;
  envelope += "}";
  return envelope;
}

platform::Result<std::string> ScriptedBridge::request(std::string_view request_json,
                                                      std::chrono::milliseconds limit) const {
  return exchange(envelope(request_json), limit);
}

// Returns a connected descriptor with the request written and its write side shut down, so the
// host sees the request end; the caller must close it. It returns -1 on any failure, including a
// socket path too long for sun_path with room for its terminating NUL.
int ScriptedBridge::open_request(std::string_view request_json) const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path_.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return -1;
  }
  std::memcpy(addr.sun_path, socket_path_.data(), socket_path_.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      !platform::write_all(fd, envelope(request_json)).ok() || ::shutdown(fd, SHUT_WR) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tarmel::testing

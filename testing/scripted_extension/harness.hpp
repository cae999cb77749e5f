#pragma once

// A GoogleTest-friendly handle on a bridge host driven by the scripted extension:
// starts scripted_extension beside the running test program (build/bin), which starts
// tarmel-web-bridge beside itself, in
// fresh temporary directories, waits for the host's registry entry, and gives the
// socket path, the token and the environment a client needs. Everything the
// extension reports is kept as lines ("frame ...", "stderr ...", "exited ...").
//
//   ScriptedBridge bridge(ScriptedBridgeOptions().with_script(
//       {"ready dev-1 9.9.9 chrome", "on readPage data {\"text\":\"hi\"}"}));
//   ASSERT_TRUE(bridge.ok()) << bridge.failure();
//   auto reply = bridge.request(R"({"type":"read","params":{"url":"https://example.test/"}})");

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/value.hpp"
#include "platform/error.hpp"
#include "platform/process.hpp"

namespace tarmel::testing {

struct ScriptedBridgeOptions {
  // Run before anything else; the default registers the host as a Chrome bridge.
  std::vector<std::string> script = {"ready dev-1 9.9.9 chrome"};
  // The caller origin (the built-in Chrome extension's by default); unset: none.
  std::optional<std::string> origin = "chrome-extension://mkcfpnhodgabjelikmpnfcdoahgbelpk/";
  // Empty: a new directory under /tmp, removed at the end.
  std::string config_dir;
  std::string home;
  // Wait for the registry entry before the constructor returns (needs a `ready` line).
  bool wait_registered = true;
  bool quiet_frames = false;
  // Default: scripted_extension beside this program, and the host beside that.
  std::string extension_path;
  std::string host_path;

  // Setters to chain, so options read the same with any compiler's warnings.
  ScriptedBridgeOptions& with_script(std::vector<std::string> lines) {
    script = std::move(lines);
    return *this;
  }
  ScriptedBridgeOptions& with_origin(std::optional<std::string> o) {
    origin = std::move(o);
    return *this;
  }
  ScriptedBridgeOptions& in_config_dir(std::string dir) {
    config_dir = std::move(dir);
    return *this;
  }
  ScriptedBridgeOptions& without_waiting() {
    wait_registered = false;
    return *this;
  }
  ScriptedBridgeOptions& without_frames() {
    quiet_frames = true;
    return *this;
  }
};

class ScriptedBridge {
 public:
  explicit ScriptedBridge(ScriptedBridgeOptions options = {});
  ~ScriptedBridge();
  ScriptedBridge(const ScriptedBridge&) = delete;
  ScriptedBridge& operator=(const ScriptedBridge&) = delete;

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

  const std::string& config_dir() const { return config_dir_; }
  const std::string& home() const { return home_; }
  const std::string& socket_path() const { return socket_path_; }
  const std::string& token() const { return token_; }
  pid_t host_pid() const { return host_pid_; }
  // This process's environment with the host's TARMEL_WEB_CONFIG_DIR and HOME, for
  // starting clients that must find the host.
  std::vector<std::string> client_env() const;

  // One more script line, run at once by the extension.
  void send(std::string_view line);

  // The next line starting with `prefix` not yet taken by an earlier call with the
  // same prefix; the text after the prefix (and one space). Unset on time-out.
  std::optional<std::string> wait_for(std::string_view prefix,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Every line so far that starts with `prefix`, without the prefix.
  std::vector<std::string> lines(std::string_view prefix) const;
  // The command frames the host wrote so far, parsed.
  std::vector<json::JsonValue> commands() const;
  // The next command frame not yet taken (waiting for it), parsed; pongs are skipped.
  std::optional<json::JsonValue> next_command(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Waits for the host to exit: "exit status: N" or "signal: N".
  std::optional<std::string> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The lines of bridge.log, parsed (lines that do not parse are skipped).
  std::vector<json::JsonValue> log_events() const;
  // Only the event names, in order.
  std::vector<std::string> log_event_names() const;
  // Until the log holds `wanted` events named `name`; false when `limit` passes first.
  bool wait_for_log_event(std::string_view name, std::size_t wanted = 1,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // One client exchange with the host: the envelope {"authToken": token, "request":
  // request_json}, or `bytes` as they are. The reply's text.
  platform::Result<std::string> request(std::string_view request_json,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  platform::Result<std::string> exchange(std::string_view bytes,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // A client that sends the envelope of `request_json`, shuts its write side and reads
  // nothing yet: the connected socket, for the caller to read and close; -1 on failure.
  int open_request(std::string_view request_json) const;

 private:
  std::string envelope(std::string_view request_json) const;
  void start(const ScriptedBridgeOptions& options);
  void read_output();
  void fail(std::string why);

  std::optional<platform::Child> extension_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool output_ended_ = false;
  std::map<std::string, std::size_t, std::less<>> cursors_;
  std::string failure_;
  std::string config_dir_, home_, socket_path_, token_;
  std::vector<std::string> remove_dirs_;
  pid_t host_pid_ = -1;
};

// Until the host has ended the connection `fd` (shut its side or closed it), with
// the caller's own side shut and nothing read; false when `limit` passes first.
bool wait_for_hangup(int fd, std::chrono::milliseconds limit);

// A new directory under /tmp with a short name, so socket paths stay short.
std::string make_short_temp_dir(std::string_view prefix = "tw-");

}  // namespace tarmel::testing

/*
 * Builds the doctor report for one browser in three stages. First it checks the native host
 * manifest, optionally rewriting a browser-unfriendly path. Next it sends a status probe to each
 * bridge registry entry and, with --clean-stale, removes the stale entries and their sockets under
 * the registry lock. Last it adds an MCP tools check. `ok` means no check failed, and `fixed`
 * means some check reports a change. `run_doctor` prints the report as JSON, or as text followed
 * by the newest non-blank lines of the bridge log, summarized when they parse as JSON.
 */
#include "cli/doctor.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "bridge/local_transport.hpp"
#include "bridge/registry.hpp"
#include "cli/commands.hpp"
#include "cli/install.hpp"
#include "cli/mcp_probe.hpp"
#include "cli/text.hpp"
#include "json/reader.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"

namespace tarmel::cli {

namespace {

namespace fs = std::filesystem;
using bridge::DiagnosticStatus;
using protocol::BridgeRegistryEntry;

// Each probe waits up to 3000 ms and entries are probed one after another, so the doctor can take
// about 3 seconds per unreachable bridge.
constexpr std::uint64_t kStatusProbeMs = 3000;
constexpr std::size_t kLogLinesShown = 8;
// How much of the log's end is read at most to find those lines.
constexpr std::size_t kLogTailBytes = 4u << 20;
constexpr const char* kReinstall = "Re-run `tarmel-web install-bridge`.";
constexpr const char* kReloadOrClean = "Reload the browser extension or run doctor --clean-stale.";

// The system's name as browsers' path rules know it; only "windows" changes a path.
constexpr std::string_view running_os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

DiagnosticCheck check(std::string name, DiagnosticStatus status, std::string message,
                      std::optional<std::string> next = std::nullopt) {
  return DiagnosticCheck{std::move(name), status, std::move(message), std::move(next)};
}

DiagnosticCheck manifest_check(DiagnosticStatus status, std::string message,
                               std::optional<std::string> next = std::nullopt) {
  return check("native_host_manifest", status, std::move(message), std::move(next));
}

// A check that says the doctor changed something.
bool is_fix(const DiagnosticCheck& c) {
  // Only Ok checks count as fixes. A Warning `native_host_manifest_path`, which reports a fixable
  // path without --fix, is not one.
  return c.status == DiagnosticStatus::Ok && (c.name == "bridge_registry_fix" || c.name == "native_host_manifest_path");
}

// ---------------------------------------------------------------- registry

struct RegistryFindings {
  std::vector<DiagnosticCheck> checks;
  // `entries` counts the registry as read; `live` plus `stale` equals it, since each entry is
  // probed once.
  std::uint64_t entries = 0;
  std::uint64_t live = 0;
  std::uint64_t stale = 0;
  std::uint64_t sockets_removed = 0;
};

struct Probed {
  std::size_t index;  // position in the file
  DiagnosticCheck check;
};

// One status request to the entry's socket and its verdict; true when it is live.
bool probe_entry(const BridgeRegistryEntry& e, DiagnosticCheck& out) {
  // A missing browser name is shown as "unknown" in the messages.
  const std::string browser = e.browser.value_or("unknown");
  const std::string device = "device=" + e.device_id + " browser=" + browser + " pid=" + std::to_string(e.pid);
  // The socket's existence is checked before probing and reported in both warnings, which
  // separates a missing socket from one that does not answer.
  const std::string exists = exists_following_links(e.socket_path) ? "true" : "false";
  const std::uint64_t now = platform::unix_time_ms();
  // Age is clamped to 0 when `updated_at` lies after the local clock, so the unsigned subtraction
  // cannot wrap.
  const std::uint64_t age = now > e.updated_at ? now - e.updated_at : 0;
  auto reply = bridge::send_to_bridge_socket(e.socket_path, e.auth_token,
                                             protocol::LocalBridgeRequest{protocol::LocalBridgeRequest::Status{}},
                                             kStatusProbeMs);
  // An unreachable bridge is a Warning, not a failure; the caller counts the entry as stale.
  if (!reply) {
    out = check("bridge_registry_entry", DiagnosticStatus::Warning,
                "bridge unreachable: " + device + " socket=" + e.socket_path + " exists=" + exists +
                    " error=" + reply.error().message,
                kReloadOrClean);
    return false;
  }
  if (reply->ok) {
    out = check("bridge_registry_entry", DiagnosticStatus::Ok,
                device + " protocol=" + std::to_string(e.protocol_version) +
                    " extension=" + e.extension_version.value_or("unknown") + " socket=" + e.socket_path +
                    " age=" + std::to_string(age) + "ms");
    return true;
  }
  // A reply that is not ok is rendered as "Some(<debug>)" or "None", depending on whether it
  // carries an error.
  const std::string error = reply->error ? "Some(" + reply->error->debug() + ")" : "None";
  out = check("bridge_registry_entry", DiagnosticStatus::Warning,
              "bridge error: " + device + " socket=" + e.socket_path + " exists=" + exists + " error=" + error,
              kReloadOrClean);
  return false;
}

bool same_bridge(const BridgeRegistryEntry& a, const BridgeRegistryEntry& b) {
  // Entries are matched on device id, socket path and pid only; the token and the update time are
  // not compared.
  return a.device_id == b.device_id && a.socket_path == b.socket_path && a.pid == b.pid;
}

// Drops the stale entries from the registry and removes their sockets. The registry
// is read again under its lock and only the stale entries leave it, so a host that
// registered while the doctor was probing keeps its entry; a socket that a remaining
// entry still names is left alone.
Outcome<std::uint64_t> clean_stale(const std::vector<const BridgeRegistryEntry*>& stale) {
  auto dir = bridge::paths::config_dir();
  if (!dir) return Failure(dir.error().message);
  auto lock = bridge::registry::lock_registry(*dir);
  if (!lock) return Failure(lock.error().message);
  if (!*lock) return std::uint64_t{0};  // the directory went away: nothing left to clean
  // The registry is read again from its path while the lock is held, instead of reusing the
  // caller's snapshot.
  auto current = bridge::registry::read_registry_from_path((fs::path(*dir) / bridge::paths::kRegistryFileName).string());
  if (!current) return Failure(current.error().message);
  std::vector<BridgeRegistryEntry> kept;
  for (BridgeRegistryEntry& e : current->entries) {
    const bool is_stale =
        std::any_of(stale.begin(), stale.end(), [&](const BridgeRegistryEntry* s) { return same_bridge(*s, e); });
    // Entries that remain keep their order in the file.
    if (!is_stale) kept.push_back(std::move(e));
  }
  std::uint64_t removed = 0;
  for (const BridgeRegistryEntry* s : stale) {
    const bool still_named =
        std::any_of(kept.begin(), kept.end(), [&](const BridgeRegistryEntry& k) { return k.socket_path == s->socket_path; });
    // A socket still named by a remaining entry is kept; for example, a new host that reused the
    // same path keeps its socket.
    if (still_named) continue;
    auto r = remove_socket_file(s->socket_path);
    if (!r) return Failure(r.error().message);
    // Only sockets that `remove_socket_file` reports as removed are counted.
    if (*r) ++removed;
  }
  // The filtered list is written under the same lock, as a registry whose version is 1.
  if (auto w = bridge::registry::write_registry_to_dir(*dir, protocol::BridgeRegistry{1, std::move(kept)}, **lock);
      !w)
    return Failure(w.error().message);
  return removed;
}

Outcome<RegistryFindings> registry_checks(bool clean) {
  auto registry = bridge::registry::read_registry();
  if (!registry) return Failure(registry.error().message);
  const auto& entries = registry->entries;
  RegistryFindings f;
  f.entries = entries.size();
  // Newest first: a registering host appends its entry.
  std::vector<Probed> live, stale;
  // The loop runs from the last index down to 0. With 3 entries, the probes run in the order 2, 1,
  // 0.
  for (std::size_t i = entries.size(); i-- > 0;) {
    Probed p{i, {}};
    if (probe_entry(entries[i], p.check))
      live.push_back(std::move(p));
    else
      stale.push_back(std::move(p));
  }
  // Live checks are put back in file order, while stale ones stay newest first. For example, with
  // entries 0–2 where 2 and 0 are live and 1 is stale, the checks come out as 0, 2, 1.
  std::sort(live.begin(), live.end(), [](const Probed& a, const Probed& b) { return a.index < b.index; });
  for (Probed& p : live) f.checks.push_back(std::move(p.check));
  for (Probed& p : stale) f.checks.push_back(std::move(p.check));
  f.live = live.size();
  f.stale = stale.size();
  // Stale entries alone only warn. The registry fails only when it is empty or no entry answered.
  if (entries.empty())
    f.checks.push_back(check("bridge_registry", DiagnosticStatus::Failed, "no bridge registry entries found",
                             "Reload the browser extension after install-bridge."));
  else if (live.empty())
    f.checks.push_back(
        check("bridge_registry", DiagnosticStatus::Failed, "no live bridge entries responded", kReloadOrClean));
  // The pointers refer into `entries`, which stays valid while `registry` is in scope during
  // `clean_stale`.
  if (clean && !stale.empty()) {
    std::vector<const BridgeRegistryEntry*> gone;
    for (const Probed& p : stale) gone.push_back(&entries[p.index]);
    auto removed = clean_stale(gone);
    if (!removed) return removed.take_error();
    f.sockets_removed = *removed;
    // The entry count is how many were stale in the snapshot; the socket count is what
    // `clean_stale` actually removed.
    f.checks.push_back(check("bridge_registry_fix", DiagnosticStatus::Ok,
                             "removed " + std::to_string(stale.size()) + " stale registry entries and " +
                                 std::to_string(*removed) + " socket files"));
  }
  return f;
}

// ---------------------------------------------------------------- log

bool blank(std::string_view line) { return compact_cli_text(line, static_cast<std::size_t>(-1)).empty(); }

}  // namespace

// ---------------------------------------------------------------- manifest

Outcome<std::vector<DiagnosticCheck>> read_manifest_checks(const std::string& manifest_path,
                                                           bridge::BrowserKind browser, bool fix,
                                                           std::string_view os) {
  // Findings about the manifest are returned as checks. Only an unexpected read error or a failed
  // rewrite fails the whole doctor.
  std::vector<DiagnosticCheck> checks;
  auto bytes = bridge::install::read_native_host_manifest_file(manifest_path);
  if (!bytes) {
    // Something that is no manifest file at its path is a finding, as a damaged one is.
    if (bytes.error().refused) {
      checks.push_back(manifest_check(DiagnosticStatus::Failed, bytes.error().message, kReinstall));
      return checks;
    }
    // Errors other than refused and not-found stop the doctor instead of becoming a check.
    if (!bytes.error().not_found()) return Failure(bytes.error().message);
    checks.push_back(manifest_check(DiagnosticStatus::Failed, "missing: " + platform::lossy_utf8(manifest_path),
                                    "Run `tarmel-web install-bridge --browser " + std::string(browser.name()) +
                                        " --extension-id <id>`"));
    return checks;
  }
  std::string text = std::move(*bytes);
  // Invalid JSON is a Failed check that suggests reinstalling, and nothing further is examined.
  auto value = json::parse(text);
  if (!value) {
    checks.push_back(manifest_check(DiagnosticStatus::Failed, "invalid json: " + value.error().display(), kReinstall));
    return checks;
  }
  // The path is only considered for a rewrite when "path" is present and is a string; otherwise
  // checking continues with the field validation below.
  if (const json::JsonValue* stored = value->find("path"); stored && stored->is_string()) {
    const std::string path(stored->as_string());
    const std::string friendly = bridge::paths::browser_friendly_native_host_manifest_path_for_os(path, os);
    // `friendly` differs from the stored path only for the system name passed as `os`. Without
    // --fix this produces a Warning, and the file is not touched.
    if (friendly != path && !fix) {
      checks.push_back(check("native_host_manifest_path", DiagnosticStatus::Warning,
                             "fixable browser-unfriendly Windows manifest.path: " + path,
                             "Run `tarmel-web doctor --fix` to rewrite manifest.path only."));
    } else if (friendly != path) {
      // Only the path value changes, but the whole manifest is pretty-printed again and `text` is
      // replaced, so the validation below reads what was written.
      value->set("path", json::JsonValue(friendly));
      text = json::to_pretty(*value);
      if (auto w = write_manifest_file(manifest_path, text); !w) return Failure(w.error().message);
      checks.push_back(
          check("native_host_manifest_path", DiagnosticStatus::Ok, "fixed browser-unfriendly manifest.path to " + friendly));
    }
  }
  // Read from the text, not the value, so that a repeated key is refused.
  auto manifest = bridge::install::read_native_host_manifest(text);
  // The checks form an else-if chain, so exactly one manifest result is added: the first problem
  // found, or Ok.
  if (!manifest) {
    checks.push_back(
        manifest_check(DiagnosticStatus::Failed, "invalid manifest fields: " + manifest.error().message, kReinstall));
  } else if (manifest->name != bridge::paths::kNativeHostName) {
    checks.push_back(manifest_check(DiagnosticStatus::Failed,
                                    "wrong host name '" + manifest->name + "', expected '" +
                                        std::string(bridge::paths::kNativeHostName) + "'",
                                    kReinstall));
  } else if (manifest->type != bridge::install::kHostType) {
    checks.push_back(
        manifest_check(DiagnosticStatus::Failed, "unsupported type '" + manifest->type + "', expected 'stdio'", kReinstall));
  } else if (!exists_following_links(manifest->path)) {
    checks.push_back(manifest_check(DiagnosticStatus::Failed, "host binary missing: " + manifest->path,
                                    "Build or reinstall the native bridge host."));
  } else if (manifest->allowed_origins.empty()) {
    checks.push_back(manifest_check(DiagnosticStatus::Failed,
                                    "allowed origins are empty; Chromium will reject extension connections",
                                    "Re-run install with at least one --extension-id."));
  } else if (auto bad = bridge::install::first_malformed_origin(manifest->allowed_origins)) {
    checks.push_back(manifest_check(DiagnosticStatus::Failed, bridge::install::malformed_origin_message(*bad),
                                    bridge::install::malformed_origin_next_action(browser.name())));
  } else {
    checks.push_back(manifest_check(DiagnosticStatus::Ok,
                                    "ok: host=" + manifest->path + " origins=" + joined(manifest->allowed_origins, ", ")));
  }
  return checks;
}

// ---------------------------------------------------------------- report

Outcome<DoctorReport> build_doctor_report(const DoctorOptions& o) {
  // A failure in any stage aborts the report; Failed checks do not.
  auto manifest_path = bridge::paths::native_host_manifest_path(o.browser);
  if (!manifest_path) return Failure(manifest_path.error().message);
  auto manifest = read_manifest_checks(*manifest_path, o.browser, o.fix, running_os());
  if (!manifest) return manifest.take_error();
  auto registry = registry_checks(o.clean_stale);
  if (!registry) return registry.take_error();
  auto exe = platform::current_exe();
  if (!exe) return Failure(exe.error().message);
  const std::string server =
      o.mcp_server_path ? o.mcp_server_path->string() : (fs::path(*exe).parent_path() / "tarmel-mcp-server").string();

  DoctorReport r;
  r.browser = std::string(o.browser.name());
  r.checks = std::move(*manifest);
  for (DiagnosticCheck& c : registry->checks) r.checks.push_back(std::move(c));
  r.checks.push_back(mcp_tools_check(server));
  r.generated_at_ms = platform::unix_time_ms();
  // `ok` ignores Warnings; for example, stale entries alongside one live entry still give `ok =
  // true`.
  r.ok = std::none_of(r.checks.begin(), r.checks.end(),
                      [](const DiagnosticCheck& c) { return c.status == DiagnosticStatus::Failed; });
  r.fixed = std::any_of(r.checks.begin(), r.checks.end(), is_fix);
  r.manifest_path = platform::lossy_utf8(*manifest_path);
  r.registry_entries = registry->entries;
  r.live_registry_entries = registry->live;
  r.stale_registry_entries = registry->stale;
  r.stale_socket_files_removed = registry->sockets_removed;
  r.mcp_server_path = platform::lossy_utf8(server);
  return r;
}

namespace {

// One line of the text form. Its values come from the registry, the manifest, the log,
// bridges, the MCP server and the environment's paths: their control characters and
// line feeds become U+FFFD, so none reaches the terminal or forges a line of the report.
std::string text_line(std::string_view line) { return platform::terminal_text(line, true) + "\n"; }

}  // namespace

// The registry line is built only from numbers, so it skips `text_line`; every line that includes
// outside text goes through it.
std::string doctor_text(const DoctorReport& r) {
  std::string s = "tarmel-web doctor\n";
  s += text_line("browser: " + r.browser);
  s += text_line("manifest: " + r.manifest_path);
  s += text_line("mcp server: " + r.mcp_server_path);
  s += "registry: total=" + std::to_string(r.registry_entries) + " live=" + std::to_string(r.live_registry_entries) +
       " stale=" + std::to_string(r.stale_registry_entries) + "\n";
  // Fixes are listed first as "fix:" lines and appear again in the full list of checks below.
  if (r.fixed)
    for (const DiagnosticCheck& c : r.checks)
      if (is_fix(c)) s += text_line("fix: " + c.message);
  for (const DiagnosticCheck& c : r.checks) {
    s += text_line(c.name + ": " + std::string(bridge::diagnostic_status_text(c.status)) + ": " + c.message);
    if (c.next_action) s += text_line("  next: " + *c.next_action);
  }
  return s;
}

// ---------------------------------------------------------------- log

Outcome<std::optional<std::vector<std::string>>> read_log_tail(const std::string& path, std::size_t count) {
  // Each error is given the log's path as context.
  const auto failed = [&](const platform::Error& e) {
    return Failure(e.with_context("read bridge log " + platform::lossy_utf8(path)).message);
  };
  // Opened as the programs' own files are: a FIFO planted there cannot hold the doctor.
  auto opened = platform::open_kept_file(path);
  if (!opened) {
    // A missing log gives an empty optional, which callers can tell apart from a log with no
    // usable lines.
    if (opened.error().not_found()) return std::optional<std::vector<std::string>>();
    return failed(opened.error());
  }
  const int fd = *opened;
  // The descriptor is closed on every return path, including the early error returns.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  // The size from fstat is where the backward reads start; growth after this point is not read.
  if (::fstat(fd, &st) != 0) return failed(platform::Error::os(errno));

  // Lines in file order; when the read stopped before the file's start, the first
  // piece may be the end of a longer line and is dropped.
  const auto lines_of = [](std::string_view bytes, bool from_start) {
    // For example, "ab\ncd" splits into "ab" and "cd", and "ab\n" splits into "ab" and "". Empty
    // bytes that do not reach the file's start split into one piece, which is then dropped,
    // leaving no lines.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = bytes.find('\n', start);
      lines.push_back(bytes.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    if (!from_start) lines.erase(lines.begin());
    return lines;
  };
  const auto shown = [](std::string_view line) {
    // One trailing CR is removed so that CRLF lines print and summarize like LF lines.
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };

  std::string tail;
  off_t pos = st.st_size;
  std::vector<std::string_view> lines;
  for (;;) {
    // The tail is split again after every chunk. Reading stops when there are enough non-blank
    // lines, when the file's start is reached, or once the 4 MiB limit has been read.
    lines = lines_of(tail, pos == 0);
    const std::size_t filled =
        std::count_if(lines.begin(), lines.end(), [&](std::string_view l) { return !blank(platform::lossy_utf8(shown(l))); });
    if (filled >= count || pos == 0 || tail.size() >= kLogTailBytes) break;
    // Reads go backward in steps of up to 64 KiB. For a 100000-byte file, the first read takes
    // 65536 bytes at offset 34464, and the next takes 34464 bytes at offset 0.
    const std::size_t n = std::min<std::size_t>(65536, static_cast<std::size_t>(pos));
    std::string chunk(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, chunk.data() + got, n - got, pos - static_cast<off_t>(n) + static_cast<off_t>(got));
      // A read interrupted by a signal is retried at the same offset.
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return failed(platform::Error::os(errno));
      if (r == 0) break;  // the file shrank meanwhile
      got += static_cast<std::size_t>(r);
    }
    chunk.resize(got);
    // `pos` moves back by the requested size even after a short read, so the same bytes are never
    // read twice.
    pos -= static_cast<off_t>(n);
    // Each earlier chunk is placed in front, so `tail` stays in file order.
    tail.insert(0, chunk);
  }
  std::vector<std::string> taken;
  // Lines are collected from the end until `count` non-blank ones are found, then reversed back
  // into file order.
  for (std::size_t i = lines.size(); i-- > 0 && taken.size() < count;) {
    std::string line = platform::lossy_utf8(shown(lines[i]));
    if (!blank(line)) taken.push_back(std::move(line));
  }
  std::reverse(taken.begin(), taken.end());
  return std::optional<std::vector<std::string>>(std::move(taken));
}

std::string summarize_log_line(std::string_view line) {
  auto value = json::parse(line);
  // A line that is not JSON is returned as it is.
  if (!value) return std::string(line);
  const json::JsonValue* event = value->find("event");
  std::string s = event && event->is_string() ? std::string(event->as_string()) : "unknown";
  // Keys are appended in this fixed order and missing keys are skipped. Non-string values print as
  // compact JSON, so {"event":"x","pid":12} becomes "x pid=12".
  for (std::string_view key : {"requestId", "command", "request", "deviceId", "extensionVersion", "pid"}) {
    const json::JsonValue* v = value->find(key);
    if (!v) continue;
    s += " " + std::string(key) + "=" + (v->is_string() ? std::string(v->as_string()) : json::to_compact(*v));
  }
  return s;
}

Outcome<void> print_recent_bridge_log() {
  auto path = bridge::paths::log_path();
  if (!path) return Failure(path.error().message);
  // The path is printed before the log is read, so a read error still shows which file was meant.
  if (auto w = write_stdout(text_line("bridge log: " + *path)); !w) return w;
  auto lines = read_log_tail(*path, kLogLinesShown);
  if (!lines) return lines.take_error();
  // "none" is printed both when the log is missing and when it has no non-blank lines.
  if (!*lines || (*lines)->empty()) return write_stdout("recent bridge log: none\n");
  std::string s = "recent bridge log:\n";
  for (const std::string& line : **lines) s += text_line("  " + summarize_log_line(line));
  return write_stdout(s);
}

Outcome<void> run_doctor(const Command::Doctor& c) {
  // An unknown browser name fails before any check runs.
  auto browser = bridge::BrowserKind::from_str(c.browser);
  if (!browser) return Failure(browser.error().message);
  auto report = build_doctor_report(DoctorOptions{*browser, c.clean_stale, c.fix, c.mcp_server_path});
  if (!report) return report.take_error();
  // The JSON form carries only the report; the log tail is printed only in text mode.
  if (c.json) return write_stdout(json::to_pretty(*report) + "\n");
  if (auto w = write_stdout(doctor_text(*report)); !w) return w;
  return print_recent_bridge_log();
}

}  // namespace tarmel::cli

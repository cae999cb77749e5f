#pragma once

// doctor: whether the browser tool chain is set up and alive on this machine. It
// checks the browser's native host manifest, probes every registered bridge with a
// status request, optionally prunes the bridges that do not answer, starts the MCP
// server once to see its tools, and prints one report.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/install.hpp"
#include "bridge/paths.hpp"
#include "cli/command_line.hpp"
#include "cli/failure.hpp"
#include "json/record.hpp"

namespace tarmel::cli {

// One finding of the doctor.
struct DiagnosticCheck {
  std::string name;
  bridge::DiagnosticStatus status = bridge::DiagnosticStatus::Ok;
  std::string message;
  std::optional<std::string> next_action;

  friend bool operator==(const DiagnosticCheck&, const DiagnosticCheck&) = default;
};

constexpr auto json_description(json::tag<DiagnosticCheck>) {
  using json::key;
  using R = DiagnosticCheck;
  return json::record<R>("DiagnosticCheck", key("name", &R::name), key("status", &R::status),
                         key("message", &R::message), key("nextAction", &R::next_action, json::null_when_unset));
}

struct DoctorReport {
  std::string schema_version = "tarmel.r5_doctor_report.v1";
  std::uint64_t generated_at_ms = 0;
  std::string browser;
  bool ok = false;
  // Some check says the doctor changed something (a registry clean-up, a manifest fix).
  bool fixed = false;
  std::vector<DiagnosticCheck> checks;
  std::string manifest_path;
  std::uint64_t registry_entries = 0;
  std::uint64_t live_registry_entries = 0;
  std::uint64_t stale_registry_entries = 0;
  std::uint64_t stale_socket_files_removed = 0;
  std::string mcp_server_path;

  friend bool operator==(const DoctorReport&, const DoctorReport&) = default;
};

constexpr auto json_description(json::tag<DoctorReport>) {
  using json::key;
  using R = DoctorReport;
  return json::record<R>(
      "DoctorReport", key("schemaVersion", &R::schema_version), key("generatedAtMs", &R::generated_at_ms),
      key("browser", &R::browser), key("ok", &R::ok), key("fixed", &R::fixed), key("checks", &R::checks),
      key("manifestPath", &R::manifest_path), key("registryEntries", &R::registry_entries),
      key("liveRegistryEntries", &R::live_registry_entries), key("staleRegistryEntries", &R::stale_registry_entries),
      key("staleSocketFilesRemoved", &R::stale_socket_files_removed), key("mcpServerPath", &R::mcp_server_path));
}

struct DoctorOptions {
  bridge::BrowserKind browser = bridge::BrowserKind::Chrome;
  bool clean_stale = false;
  bool fix = false;
  std::optional<std::filesystem::path> mcp_server_path;
};

Outcome<DoctorReport> build_doctor_report(const DoctorOptions& options);

// The "native_host_manifest_path" check (only when the stored path must change for
// the system named `os`) and the "native_host_manifest" check of the file at
// `manifest_path`. With `fix`, a path the browser cannot use is rewritten in the file.
Outcome<std::vector<DiagnosticCheck>> read_manifest_checks(const std::string& manifest_path,
                                                           bridge::BrowserKind browser, bool fix,
                                                           std::string_view os);

// The text report, line by line, its outside values made safe for a terminal.
std::string doctor_text(const DoctorReport& report);

// Prints the bridge log's path, then a summary of its last 8 non-blank lines.
Outcome<void> print_recent_bridge_log();

// The last `count` lines of the file that are not blank, oldest first, read from the
// end of the file (the log is never rotated) and decoded lossily. Unset when the file
// does not exist. A FIFO, device or socket there is refused at once, as any log that
// cannot be read: "read bridge log PATH: not a regular file (a named pipe)".
Outcome<std::optional<std::vector<std::string>>> read_log_tail(const std::string& path, std::size_t count);

// One line of the bridge log in short: its event and the keys that identify it.
std::string summarize_log_line(std::string_view line);

Outcome<void> run_doctor(const Command::Doctor& command);

}  // namespace tarmel::cli

#pragma once

// web_diagnose_browser_bridge: why browser tools do or do not work. Local work only:
// the native host manifests the browsers read, a status probe of every routed
// registry entry, and the server's own catalogue, as one report.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/install.hpp"
#include "bridge/paths.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "mcp-server/front/error.hpp"

namespace tarmel::mcp {

inline constexpr std::string_view kDiagnosticSchemaVersion = "tarmel.browser_bridge_diagnostic.v1";
// Extensions older than this lose their read sessions between turns.
inline constexpr std::string_view kDurableSessionMinimumVersion = "1.2.2";
inline constexpr std::uint64_t kStatusProbeWaitMs = 3000;
inline constexpr std::size_t kMaxReportedEntries = 5;

// One check of the report; every key is written, an unset one as null.
struct DiagnosticCheck {
  std::string name;
  bridge::DiagnosticStatus status = bridge::DiagnosticStatus::Ok;
  std::string message;
  std::optional<std::string> next_action;
  std::optional<json::JsonValue> details;

  friend bool operator==(const DiagnosticCheck&, const DiagnosticCheck&) = default;
};

constexpr auto json_description(json::tag<DiagnosticCheck>) {
  using json::key;
  using C = DiagnosticCheck;
  return json::record<C>("DiagnosticCheck", key("name", &C::name), key("status", &C::status),
                         key("message", &C::message), key("nextAction", &C::next_action, json::null_when_unset),
                         key("details", &C::details, json::null_when_unset));
}

struct BrowserBridgeDiagnosticReport {
  std::string schema_version{kDiagnosticSchemaVersion};
  std::uint64_t generated_at_ms = 0;
  std::string requested_browser;
  bool ok = false;
  std::vector<DiagnosticCheck> checks;
  std::uint64_t registry_entries = 0;
  std::uint64_t matching_registry_entries = 0;
  std::uint64_t live_registry_entries = 0;
  std::uint64_t stale_registry_entries = 0;
  std::uint64_t incompatible_extension_entries = 0;
  std::uint64_t visible_mcp_tools = 0;
  bool advanced_tools_exposed = false;
  std::string guidance;

  friend bool operator==(const BrowserBridgeDiagnosticReport&, const BrowserBridgeDiagnosticReport&) = default;
};

constexpr auto json_description(json::tag<BrowserBridgeDiagnosticReport>) {
  using json::key;
  using R = BrowserBridgeDiagnosticReport;
  return json::record<R>("BrowserBridgeDiagnosticReport", key("schemaVersion", &R::schema_version),
                         key("generatedAtMs", &R::generated_at_ms), key("requestedBrowser", &R::requested_browser),
                         key("ok", &R::ok), key("checks", &R::checks), key("registryEntries", &R::registry_entries),
                         key("matchingRegistryEntries", &R::matching_registry_entries),
                         key("liveRegistryEntries", &R::live_registry_entries),
                         key("staleRegistryEntries", &R::stale_registry_entries),
                         key("incompatibleExtensionEntries", &R::incompatible_extension_entries),
                         key("visibleMcpTools", &R::visible_mcp_tools),
                         key("advancedToolsExposed", &R::advanced_tools_exposed), key("guidance", &R::guidance));
}

// The manifest the browser reads to start the bridge host: missing, unreadable,
// naming another host or type, pointing at no program, or allowing no extension.
// An error when its path cannot be found or the file cannot be read.
McpResult<DiagnosticCheck> native_host_manifest_check(bridge::BrowserKind browser, bool required);

// The five registry counts beside the check.
struct RegistryCounts {
  std::uint64_t total = 0;
  std::uint64_t matching = 0;
  std::uint64_t live = 0;
  std::uint64_t stale = 0;
  std::uint64_t incompatible = 0;
};

// One status probe per routed entry, one after another; the registry reader's error
// when the registry cannot be read.
McpResult<std::pair<DiagnosticCheck, RegistryCounts>> bridge_registry_check(std::optional<bridge::BrowserKind> browser);

std::pair<DiagnosticCheck, std::uint64_t> mcp_tools_list_check(bool expose_advanced);

McpResult<BrowserBridgeDiagnosticReport> browser_bridge_diagnostic_report(std::optional<bridge::BrowserKind> browser,
                                                                          bool expose_advanced);

// The head line, one line per check, and the guidance.
std::string browser_bridge_diagnostic_text(const BrowserBridgeDiagnosticReport& report);

// The tool result: the report as structured content, its text rendering as text;
// never marked as an error whatever the checks found.
McpResult<json::JsonValue> diagnose_browser_bridge_tool(std::optional<bridge::BrowserKind> browser,
                                                        bool expose_advanced);

}  // namespace tarmel::mcp

/*
 * Builds the browser-bridge diagnosis report from checks run in a fixed order: a native host
 * manifest check for each browser, one registry check that sends a status request to every routed
 * registry entry, and one check of the tool catalogue. native_host_manifest_check returns at its
 * first finding, while an unexpected read error comes back as an McpServerError that the report
 * turns into a check of its own. bridge_registry_check fills a RegistryCounts that chooses both
 * its own status and, through guidance_for, the report's guidance. The report's ok flag is false
 * when any check is Failed, and diagnose_browser_bridge_tool returns the report as structured
 * content beside its text rendering.
 */
#include "mcp-server/tools/diagnosis.hpp"

#include <sys/stat.h>

#include "bridge/local_transport.hpp"
#include "bridge/routing.hpp"
#include "mcp-server/tools/bridge_client.hpp"
#include "mcp-server/front/catalog.hpp"
#include "mcp-server/tools/shaping.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"

namespace tarmel::mcp {

namespace {

using bridge::BrowserKind;
using bridge::DiagnosticStatus;
using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

constexpr std::string_view kHostType = "stdio";
constexpr std::string_view kReinstall = "Re-run `tarmel-web install-bridge`.";
// Compared with each live entry's parsed extension version; kDurableSessionMinimumVersion and the
// registry messages spell the same version as text, so all of them must be kept in step.
constexpr ExtensionVersion kDurableMinimum{1, 2, 2};

// guidance_for chooses one of these three from the registry counts: no live entry, live entries
// that are all durable, or at least one live entry below kDurableMinimum.
constexpr std::string_view kNotConnectedGuidance =
    "Browser extension is not connected to the local bridge. Enable or reload the Tarmel Chrome/Edge extension, "
    "then diagnose again. Do not use web_list_read_sessions to infer current browser tabs.";
constexpr std::string_view kConnectedGuidance =
    "Bridge has at least one live extension connection. If web_list_read_sessions returns count=0, it only means "
    "no Tarmel read session exists yet; create one with web_read_rendered_page or web_search_rendered.";
constexpr std::string_view kOldExtensionGuidance =
    "The connected extension predates durable read sessions (minimum 1.2.2). Short reads may work, but long "
    "batches and cross-turn session reuse are unreliable. Update the store extension once, then create fresh "
    "sessions; expired session ids cannot be resumed.";

// The next action for a missing manifest, or for a manifest check that ended in an error; for Edge
// it reads "Run `tarmel-web install-bridge --browser edge`.".
std::string install_next_action(BrowserKind browser) {
  return "Run `tarmel-web install-bridge --browser " + std::string(browser.name()) + "`.";
}

JsonValue text(std::string_view s) { return JsonValue(s); }

// Keeps the order of items, so allowedOrigins lists the origins in the order the manifest gives
// them.
JsonValue strings(const std::vector<std::string>& items) {
  JsonArray a;
  for (const std::string& s : items) a.push_back(JsonValue(s));
  return JsonValue(std::move(a));
}

// Always wraps details in a JsonValue, so every check built here carries details; only the
// fallback check in browser_bridge_diagnostic_report has none.
DiagnosticCheck check(std::string name, DiagnosticStatus status, std::string message,
                      std::optional<std::string> next_action, JsonObject details) {
  return DiagnosticCheck{std::move(name), status, std::move(message), std::move(next_action),
                         JsonValue(std::move(details))};
}

// True whenever stat succeeds, which follows symlinks; a path that exists but is not an executable
// regular file still passes.
bool has_metadata(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// One routed entry's probe, counted and described.
JsonValue probe_entry(const protocol::BridgeRegistryEntry& e, RegistryCounts& counts) {
  // Each probed entry adds exactly one to live or to stale, and incompatible is counted only among
  // live entries, so incompatible never exceeds live.
  JsonObject o;
  o.set("deviceId", text(e.device_id));
  // An entry with no browser field is shown as "unknown".
  o.set("browser", text(e.browser ? std::string_view(*e.browser) : "unknown"));
  o.set("pid", JsonValue(e.pid));
  // Inspects the socket path itself rather than a link target; an error from the status call shows
  // as socketExists false and does not stop the probe.
  auto socket = platform::status_no_follow(e.socket_path);
  o.set("socketExists", JsonValue(socket.ok() && socket->exists()));
  const protocol::LocalBridgeRequest status{protocol::LocalBridgeRequest::Status{}};
  // Probes run one after another, each given kStatusProbeWaitMs to answer.
  auto reply = bridge::send_to_bridge_socket(e.socket_path, e.auth_token, status, kStatusProbeWaitMs);
  // A transport failure, such as a socket file that does not exist ("No such file or directory"),
  // marks the entry stale and reports the transport message.
  if (!reply) {
    ++counts.stale;
    o.set("status", text("unreachable"));
    o.set("error", text(reply.error().message));
    return JsonValue(std::move(o));
  }
  // The bridge answered but reported an error; the entry still counts as stale, and the error
  // field holds the bridge's error object, or null when it sent none.
  if (!reply->ok) {
    ++counts.stale;
    o.set("status", text("bridge_error"));
    o.set("error", reply->error ? json::to_value(*reply->error) : JsonValue());
    return JsonValue(std::move(o));
  }
  ++counts.live;
  // An absent version, or one that parse_extension_version cannot read, counts as not durable, so
  // that entry is both live and incompatible. For example, 1.2.1 is below {1,2,2} and gives false,
  // while 1.2.2 gives true.
  const auto version = e.extension_version ? parse_extension_version(*e.extension_version) : std::nullopt;
  const bool durable = version && *version >= kDurableMinimum;
  if (!durable) ++counts.incompatible;
  o.set("protocolVersion", JsonValue(e.protocol_version));
  o.set("extensionVersion", e.extension_version ? text(*e.extension_version) : JsonValue());
  o.set("durableReadSessions", JsonValue(durable));
  o.set("minimumDurableReadSessionVersion", text(kDurableSessionMinimumVersion));
  o.set("status", text("ok"));
  return JsonValue(std::move(o));
}

// live is tested first, so with no live entry the not-connected text is returned even when
// incompatible is zero.
std::string_view guidance_for(const RegistryCounts& counts) {
  if (counts.live == 0) return kNotConnectedGuidance;
  return counts.incompatible == 0 ? kConnectedGuidance : kOldExtensionGuidance;
}

}  // namespace

// The checks run in order and the first finding returns, so a manifest with both a wrong name and
// no origins reports only the name. Only an unresolvable path (for example no home directory) or a
// read error that is neither a refusal nor not-found comes back as an error instead of a check.
McpResult<DiagnosticCheck> native_host_manifest_check(BrowserKind browser, bool required) {
  const std::string browser_name(browser.name());
  std::string name = "native_host_manifest_" + browser_name;
  auto path = bridge::paths::native_host_manifest_path(browser);
  if (!path) return McpServerError::internal(path.error().message);
  // A printable form of the path, used in both the message and the details.
  const std::string shown = platform::lossy_utf8(*path);
  JsonObject details;
  details.set("browser", text(browser_name));
  details.set("manifestPath", text(shown));

  auto bytes = bridge::install::read_native_host_manifest_file(*path);
  if (!bytes) {
    // Something that is no manifest file at its path is a finding, as a damaged one is.
    if (bytes.error().refused)
      return check(std::move(name), DiagnosticStatus::Failed, bytes.error().message, std::string(kReinstall),
                   std::move(details));
    // Any other read error, such as a directory standing at the path, is returned to the caller as
    // an error rather than recorded as a finding.
    if (!bytes.error().not_found()) return McpServerError::internal(bytes.error().message);
    // The required flag is added to details only in the missing case: a missing optional manifest
    // gives Warning, and a missing required one gives Failed.
    details.set("required", JsonValue(required));
    return check(std::move(name), required ? DiagnosticStatus::Failed : DiagnosticStatus::Warning, "missing: " + shown,
                 install_next_action(browser), std::move(details));
  }
  // Parse failures, including a missing field, are reported as "invalid json" with the parser's
  // message and position.
  auto manifest = bridge::install::read_native_host_manifest(*bytes);
  if (!manifest)
    return check(std::move(name), DiagnosticStatus::Failed, "invalid json: " + manifest.error().display(),
                 std::string(kReinstall), std::move(details));
  if (manifest->name != bridge::paths::kNativeHostName) {
    details.set("actualName", text(manifest->name));
    details.set("expectedName", text(bridge::paths::kNativeHostName));
    return check(
        std::move(name), DiagnosticStatus::Failed,
        "wrong host name '" + manifest->name + "', expected '" + std::string(bridge::paths::kNativeHostName) + "'",
        std::string(kReinstall), std::move(details));
  }
  if (manifest->type != kHostType) {
    details.set("hostType", text(manifest->type));
    return check(std::move(name), DiagnosticStatus::Failed,
                 "unsupported type '" + manifest->type + "', expected 'stdio'", std::string(kReinstall),
                 std::move(details));
  }
  details.set("hostPath", text(manifest->path));
  // Only existence is checked here, not whether the host can run.
  if (!has_metadata(manifest->path))
    return check(std::move(name), DiagnosticStatus::Failed, "host binary missing: " + manifest->path,
                 std::string("Build or reinstall the native bridge host."), std::move(details));
  // Tested before the malformed-origin check, so first_malformed_origin is only ever given a
  // non-empty list.
  if (manifest->allowed_origins.empty())
    return check(std::move(name), DiagnosticStatus::Failed,
                 "allowed origins are empty; Chromium will reject extension connections",
                 std::string("Re-run install with at least one --extension-id."), std::move(details));
  if (auto bad = bridge::install::first_malformed_origin(manifest->allowed_origins)) {
    details.set("allowedOrigins", strings(manifest->allowed_origins));
    return check(std::move(name), DiagnosticStatus::Failed, bridge::install::malformed_origin_message(*bad),
                 bridge::install::malformed_origin_next_action(browser_name), std::move(details));
  }
  std::string origins;
  // Joins the origins with ", ": origins a and b give "a, b".
  for (const std::string& o : manifest->allowed_origins) origins += (origins.empty() ? "" : ", ") + o;
  details.set("allowedOrigins", strings(manifest->allowed_origins));
  return check(std::move(name), DiagnosticStatus::Ok, "ok: host=" + manifest->path + " origins=" + origins,
               std::nullopt, std::move(details));
}

// total counts every registry entry; matching counts only the entries ordered_bridge_entries
// routes for the browser, and their order decides which of them are shown.
McpResult<std::pair<DiagnosticCheck, RegistryCounts>> bridge_registry_check(std::optional<BrowserKind> browser) {
  auto registry = read_registry();
  // A registry that cannot be read or parsed fails the whole call, and with it the whole report.
  if (!registry) return registry.take_error();
  RegistryCounts counts;
  counts.total = registry->entries.size();
  const auto routed = bridge::routing::ordered_bridge_entries(registry->entries, browser);
  counts.matching = routed.size();
  JsonArray entries;
  for (const protocol::BridgeRegistryEntry* e : routed) {
    JsonValue described = probe_entry(*e, counts);
    // Every entry is probed and counted; only the first few are shown.
    if (entries.size() < kMaxReportedEntries) entries.push_back(std::move(described));
  }

  const std::string browser_label = browser ? std::string(browser->name()) : std::string("auto");
  DiagnosticStatus status = DiagnosticStatus::Ok;
  std::string message;
  std::optional<std::string> next;
  // The branches run from most to least severe and the first match sets the status. For example, 2
  // live, 1 incompatible and 3 stale gives the incompatible Warning, and the stale count then
  // appears only in details.
  if (counts.total == 0) {
    status = DiagnosticStatus::Failed;
    message = "no bridge registry entries found";
    next = "Install/enable the Tarmel browser extension, then reload it so it connects to the native bridge.";
  } else if (counts.matching == 0) {
    status = DiagnosticStatus::Failed;
    message = "registry has " + std::to_string(counts.total) + " entries but none match browser=" + browser_label;
    next = "Use the browser that has the Tarmel extension connected, or reload the requested browser extension.";
  } else if (counts.live == 0) {
    status = DiagnosticStatus::Failed;
    message = "no live bridge entries responded; matching=" + std::to_string(counts.matching) +
              " stale=" + std::to_string(counts.stale);
    next =
        "Reload the Tarmel browser extension, then run diagnosis again. If stale entries remain, run "
        "`tarmel-web doctor --json --clean-stale` manually.";
  } else if (counts.incompatible > 0) {
    status = DiagnosticStatus::Warning;
    message = "live bridge found, but " + std::to_string(counts.incompatible) +
              " connected extension(s) are older than the durable-session minimum 1.2.2";
    next = "Update the Tarmel browser extension to 1.2.2 or newer, then create fresh read sessions.";
  } else if (counts.stale > 0) {
    status = DiagnosticStatus::Warning;
    message = "live bridge entries found, but " + std::to_string(counts.stale) + " stale entries also exist";
    next = "The bridge is usable, but stale entries can be cleaned with `tarmel-web doctor --json --clean-stale`.";
  } else {
    message = "live bridge entries found: " + std::to_string(counts.live);
  }

  JsonObject details;
  details.set("totalRegistryEntries", JsonValue(counts.total));
  details.set("matchingRegistryEntries", JsonValue(counts.matching));
  details.set("liveRegistryEntries", JsonValue(counts.live));
  details.set("staleRegistryEntries", JsonValue(counts.stale));
  details.set("incompatibleExtensionEntries", JsonValue(counts.incompatible));
  details.set("minimumDurableReadSessionVersion", text(kDurableSessionMinimumVersion));
  details.set("requestedBrowser", browser ? text(browser->name()) : JsonValue());
  details.set("entries", JsonValue(std::move(entries)));
  // The counts are returned beside the check so the report can fill its totals and guidance
  // without probing again.
  return std::pair{check("bridge_registry", status, std::move(message), std::move(next), std::move(details)), counts};
}

// Descriptors without a string name are skipped, so n counts only the names collected. The status
// is always Ok, and expose_advanced is only recorded in details.
std::pair<DiagnosticCheck, std::uint64_t> mcp_tools_list_check(bool expose_advanced) {
  // No tool is hidden when advanced tools are not exposed: the visible list is the catalogue.
  std::vector<std::string> visible;
  for (const JsonValue& d : all_tool_descriptors())
    if (const JsonValue* name = d.find("name"); name && name->is_string()) visible.emplace_back(name->as_string());
  std::vector<std::string> canonical(kToolNames.begin(), kToolNames.end());
  const std::uint64_t n = visible.size();
  JsonObject details;
  details.set("visibleTools", strings(visible));
  details.set("canonicalTools", strings(canonical));
  details.set("advancedToolsExposed", JsonValue(expose_advanced));
  return {check("mcp_tools_list", DiagnosticStatus::Ok,
                "tools/list ok: " + std::to_string(n) + " visible tools, " + std::to_string(kToolCount) +
                    " canonical tools",
                std::nullopt, std::move(details)),
          n};
}

// A named browser's manifest is required, so a missing one is Failed; with no browser named,
// Chrome and Edge are both checked as optional and give Warnings. Manifest errors never fail the
// call; only a registry read error does.
McpResult<BrowserBridgeDiagnosticReport> browser_bridge_diagnostic_report(std::optional<BrowserKind> browser,
                                                                          bool expose_advanced) {
  BrowserBridgeDiagnosticReport report;
  std::vector<std::pair<BrowserKind, bool>> manifests;
  if (browser)
    manifests.emplace_back(*browser, true);
  else
    manifests = {{BrowserKind::Chrome, false}, {BrowserKind::Edge, false}};
  for (const auto& [kind, required] : manifests) {
    auto c = native_host_manifest_check(kind, required);
    if (c) {
      report.checks.push_back(std::move(*c));
      continue;
    }
    // The fallback check has no details, which serialise as null, and always suggests installing
    // for that browser.
    report.checks.push_back(DiagnosticCheck{"native_host_manifest_" + std::string(kind.name()),
                                            required ? DiagnosticStatus::Failed : DiagnosticStatus::Warning,
                                            c.error().message, install_next_action(kind), std::nullopt});
  }
  auto registry = bridge_registry_check(browser);
  if (!registry) return registry.take_error();
  const RegistryCounts counts = registry->second;
  report.checks.push_back(std::move(registry->first));
  auto [tools, visible] = mcp_tools_list_check(expose_advanced);
  report.checks.push_back(std::move(tools));

  // Only a Failed check clears ok; Warnings leave it true.
  report.ok = true;
  for (const DiagnosticCheck& c : report.checks)
    if (c.status == DiagnosticStatus::Failed) report.ok = false;
  // The guidance depends only on the registry counts, never on the manifest findings.
  report.guidance = guidance_for(counts);
  report.generated_at_ms = platform::unix_time_ms();
  report.requested_browser = browser ? std::string(browser->name()) : std::string("auto");
  report.registry_entries = counts.total;
  report.matching_registry_entries = counts.matching;
  report.live_registry_entries = counts.live;
  report.stale_registry_entries = counts.stale;
  report.incompatible_extension_entries = counts.incompatible;
  report.visible_mcp_tools = visible;
  report.advanced_tools_exposed = expose_advanced;
  return report;
}

std::string browser_bridge_diagnostic_text(const BrowserBridgeDiagnosticReport& report) {
  // The head line shows live/matching, e.g. "live=0/0"; each check line adds " next: ..." only
  // when that check has a next action.
  std::string out =
      "Tarmel browser bridge diagnosis ok=" + std::string(report.ok ? "true" : "false") +
      " browser=" + report.requested_browser + " registry live=" + std::to_string(report.live_registry_entries) + "/" +
      std::to_string(report.matching_registry_entries) + " visibleTools=" + std::to_string(report.visible_mcp_tools);
  for (const DiagnosticCheck& c : report.checks) {
    out += "\n- " + c.name + ": " + std::string(bridge::diagnostic_status_text(c.status)) + ": " + c.message;
    if (c.next_action) out += " next: " + *c.next_action;
  }
  out += "\nGuidance: " + report.guidance;
  return out;
}

McpResult<JsonValue> diagnose_browser_bridge_tool(std::optional<BrowserKind> browser, bool expose_advanced) {
  auto report = browser_bridge_diagnostic_report(browser, expose_advanced);
  if (!report) return report.take_error();
  std::string rendered = browser_bridge_diagnostic_text(*report);
  // Per the header, the result is never marked as an error, even when report.ok is false; the
  // findings travel in the content instead.
  return mcp_content(json::to_value(*report), std::move(rendered), false);
}

}  // namespace tarmel::mcp

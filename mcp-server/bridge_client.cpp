/*
 * Sends a local bridge request to the bridges listed in the registry and turns each way that can
 * fail into an error with a next-step hint. send_to_bridge reads the registry, orders its entries
 * for the requested browser, refuses a gated tool when no entry reports an extension version of at
 * least 1.1.0, then tries entries in order until one gives a reply to return. Connection failures
 * and pass-over replies are collected as notes and, if nothing answers, joined into a
 * BRIDGE_UNAVAILABLE error; an empty route gets its own install hint. parse_extension_version
 * reads the loose version strings entries carry.
 */
#include "mcp-server/bridge_client.hpp"

#include <charconv>
#include <utility>
#include <vector>

#include "bridge/local_transport.hpp"
#include "bridge/registry.hpp"
#include "bridge/routing.hpp"
#include "platform/text.hpp"
#include "protocol/search.hpp"

namespace tarmel::mcp {

namespace {

using protocol::BridgeErrorCode;
using protocol::BridgeRegistryEntry;
using protocol::LocalBridgeRequest;

constexpr std::string_view kUnavailableNextAction =
    "Run `tarmel-web doctor --browser chrome --json --clean-stale`, or the same command with `--browser edge`, "
    "then reload the matching extension.";
constexpr std::string_view kTooOldNextAction =
    "Update the TarmelAI Web browser extension to v1.1.0 or newer (install the latest release and reload it from "
    "chrome://extensions or the store), then retry.";
// The lowest version that lets a gated tool through; gate_passes compares each entry's parsed
// version against it with >=.
constexpr ExtensionVersion kTabsMinimum{1, 1, 0};

// Accepts only a non-empty run of ASCII digits, then from_chars rejects a value past the 32-bit
// range, e.g. "4294967296", so such a piece fails instead of wrapping.
std::optional<std::uint32_t> version_piece(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Every unavailable error carries the same next action and kBridgeErrorCode; only the message
// differs.
McpServerError bridge_unavailable(std::string message) {
  return McpServerError{std::move(message), "BRIDGE_UNAVAILABLE", kUnavailableNextAction, kBridgeErrorCode};
}

// Shown in messages: looked up again, as text.
std::string registry_path_text() {
  // Falls back to the bare registry file name when the full path cannot be found, and turns a
  // found path into UTF-8 text for the message.
  auto path = bridge::paths::registry_path();
  return path ? platform::lossy_utf8(*path) : std::string(bridge::paths::kRegistryFileName);
}

// Entries without a version, or whose version does not parse, are skipped, and one entry at or
// above the minimum is enough: versions "1.0.9" and "v1.1.0-beta" pass because the second parses
// as 1.1.0. An empty list gives false.
bool gate_passes(const std::vector<const BridgeRegistryEntry*>& ordered) {
  for (const BridgeRegistryEntry* e : ordered) {
    if (!e->extension_version) continue;
    const auto version = parse_extension_version(*e->extension_version);
    if (version && *version >= kTabsMinimum) return true;
  }
  return false;
}

McpServerError extension_too_old(std::string_view tool, const std::vector<const BridgeRegistryEntry*>& ordered) {
  // The separator goes by position: a version stored as "" is still an entry.
  std::string reported;
  // For one entry reporting "1.0.3" and one reporting none, reported becomes "1.0.3, unknown".
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    if (i > 0) reported += ", ";
    reported += ordered[i]->extension_version ? *ordered[i]->extension_version : std::string("unknown");
  }
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "..." + std::string&&.
  std::string message = "`";
  message += tool;
  message += "` needs the TarmelAI Web extension v1.1.0 or newer, but the connected extension reports ";
  message += reported;
  message += ". Update and reload the extension, then retry.";
  return McpServerError{std::move(message), "EXTENSION_TOO_OLD", kTooOldNextAction, kBridgeErrorCode};
}

// A reply that lets the next entry be tried: the host has no extension, or did not
// take this entry's token (a stale entry of an earlier run).
bool passes_over(const protocol::LocalBridgeResponse& reply) {
  // A successful reply, or a failed one with no error attached, is final.
  if (reply.ok || !reply.error) return false;
  const BridgeErrorCode code = reply.error->code;
  return code == BridgeErrorCode::BridgeNotConnected || code == BridgeErrorCode::ExtensionNotConnected ||
         code == BridgeErrorCode::Unauthenticated;
}

}  // namespace

std::optional<ExtensionVersion> parse_extension_version(std::string_view text) {
  text = protocol::trim_unicode_space(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  // Drops everything from the first '-' or '+', so "1.1.0+7" parses as 1.1.0.
  text = text.substr(0, text.find_first_of("-+"));
  std::uint32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    const auto piece = version_piece(text.substr(0, dot));
    if (!piece) return std::nullopt;
    parts[i] = *piece;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return ExtensionVersion{parts[0], parts[1], parts[2]};
}

// Any failure to find the configuration directory becomes an internal error carrying the
// underlying message.
McpResult<std::string> config_dir() {
  auto dir = bridge::paths::config_dir();
  if (!dir) return McpServerError::internal(dir.error().message);
  return std::move(*dir);
}

McpResult<protocol::BridgeRegistry> read_registry() {
  // config_dir is called only for its error, so a missing configuration directory is reported
  // before the registry is read; its value is not passed on.
  if (auto dir = config_dir(); !dir) return dir.take_error();
  auto registry = bridge::registry::read_registry();
  if (!registry) return McpServerError::internal(registry.error().message);
  return std::move(*registry);
}

// An empty gate_tool means the request needs no extension version check.
std::optional<std::string_view> gated_tool_name(const LocalBridgeRequest& request) {
  const std::string_view tool = request.facts().gate_tool;
  if (tool.empty()) return std::nullopt;
  return tool;
}

McpResult<protocol::LocalBridgeResponse> send_to_bridge(std::uint64_t wait_ms, const LocalBridgeRequest& request,
                                                        std::optional<bridge::BrowserKind> browser) {
  auto registry = read_registry();
  if (!registry) return registry.take_error();
  // ordered holds pointers into registry->entries, so the local registry must stay alive while
  // they are used.
  const auto ordered = bridge::routing::ordered_bridge_entries(registry->entries, browser);

  // Skipped when the route has no entries, so an empty registry reports as unavailable rather than
  // as too old.
  if (const auto tool = gated_tool_name(request); tool && !ordered.empty() && !gate_passes(ordered))
    return extension_too_old(*tool, ordered);

  std::vector<std::string> notes;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const BridgeRegistryEntry& entry = *ordered[i];
    // Each attempt gets the full wait_ms, so trying several entries can take longer than wait_ms
    // in all.
    auto reply = bridge::send_to_bridge_socket(entry.socket_path, entry.auth_token, request, wait_ms);
    if (!reply) {
      notes.push_back(entry.socket_path + ": " + reply.error().message);
      continue;
    }
    // The last entry's reply is returned even when it is a pass-over error, so the caller sees
    // that bridge's own error; any other reply, success or failure, ends the loop at once.
    if (i + 1 < ordered.size() && passes_over(*reply)) {
      notes.push_back(entry.socket_path + ": " + reply->error->display());
      continue;
    }
    return std::move(*reply);
  }

  // Reached with notes only when the last entry failed to connect; earlier notes may come from
  // pass-over replies, and all are joined with "; ".
  if (!notes.empty()) {
    std::string joined;
    for (const std::string& note : notes) {
      if (!joined.empty()) joined += "; ";
      joined += note;
    }
    // With no browser given, the label names the automatic route instead of a browser.
    const std::string label = browser ? std::string(browser->name()) : std::string("auto chrome->edge");
    return bridge_unavailable("no registered bridge responded for " + label + ": " + joined + ". The registry at " +
                              registry_path_text() +
                              " lists bridges that aren't accepting connections; likely the native host crashed or "
                              "the browser extension was unloaded. Run `tarmel-web doctor --browser chrome --json "
                              "--clean-stale` or the matching Edge command to drop dead entries, then reload the "
                              "extension.");
  }
  // No notes means no entry was tried, because the registry holds nothing for this route; the hint
  // then depends on whether a browser was asked for.
  const std::string registry_at = registry_path_text();
  if (browser) {
    const std::string name(browser->name());
    return bridge_unavailable("no local " + name + " bridge is registered (registry at " + registry_at +
                              " has no live " + name +
                              " entry). Install the host with `tarmel-web install-bridge "
                              "--browser " +
                              name + "`, install/reload the " + name +
                              " extension, then confirm with `tarmel-web doctor --browser " + name + " --json`.");
  }
  return bridge_unavailable("no local bridge is registered (registry empty at " + registry_at +
                            "). Install the host with `tarmel-web install-bridge --browser chrome` and reload "
                            "Chrome, or use `--browser edge` if Chrome is not installed. Confirm with `tarmel-web "
                            "doctor --browser chrome --json` or the matching Edge command.");
}

}  // namespace tarmel::mcp

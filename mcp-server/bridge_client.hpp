#pragma once

// The MCP server's way to a bridge host: the registry read anew on every call, its
// entries tried in routing order, each once with the full wait, moving on past
// entries that cannot be reached or whose host has no extension or refused the
// token, and an early refusal of the tab and screenshot requests when no routed
// extension is new enough for them.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/paths.hpp"
#include "mcp-server/error.hpp"
#include "protocol/local.hpp"
#include "protocol/native.hpp"

namespace tarmel::mcp {

struct ExtensionVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  friend auto operator<=>(const ExtensionVersion&, const ExtensionVersion&) = default;
};

// "1.2.3", "v1.2", "2", "1.1.0-rc.1" (the suffix after '-' or '+' ignored), trimmed;
// unset for anything else.
std::optional<ExtensionVersion> parse_extension_version(std::string_view text);

// The configuration directory, as the host and the command-line tool find it.
McpResult<std::string> config_dir();

// bridge-registry.json of the configuration directory; a missing file is an empty
// registry.
McpResult<protocol::BridgeRegistry> read_registry();

// The tool whose request needs extension 1.1.0 or newer, if the kind is gated (the
// kind table's gate column).
std::optional<std::string_view> gated_tool_name(const protocol::LocalBridgeRequest& request);

// The first reply that ends the search (see above), or BRIDGE_UNAVAILABLE /
// EXTENSION_TOO_OLD (-32001).
McpResult<protocol::LocalBridgeResponse> send_to_bridge(std::uint64_t wait_ms,
                                                        const protocol::LocalBridgeRequest& request,
                                                        std::optional<bridge::BrowserKind> browser);

}  // namespace tarmel::mcp

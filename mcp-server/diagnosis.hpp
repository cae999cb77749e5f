#pragma once

// web_diagnose_browser_bridge: why browser tools do or do not work. Local work only:
// the native host manifests the browsers read, a status probe of every routed
// registry entry, and the server's own catalogue, as one report.

#include <optional>

#include "bridge/paths.hpp"
#include "json/value.hpp"
#include "mcp-server/error.hpp"

namespace tarmel::mcp {

// The tool result: the report as structured content, its text rendering as text;
// never marked as an error whatever the checks found.
McpResult<json::JsonValue> diagnose_browser_bridge_tool(std::optional<bridge::BrowserKind> browser,
                                                        bool expose_advanced);

}  // namespace tarmel::mcp

/*
 * Defines the diagnosis tool's entry, which answers every call with an internal error.
 */
#include "mcp-server/diagnosis.hpp"

namespace tarmel::mcp {

McpResult<json::JsonValue> diagnose_browser_bridge_tool(std::optional<bridge::BrowserKind>, bool) {
  return McpServerError::internal("not yet");
}

}  // namespace tarmel::mcp

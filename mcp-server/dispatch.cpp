#include "mcp-server/dispatch.hpp"

#include <algorithm>

#include "mcp-server/catalog.hpp"

namespace tarmel::mcp {

McpResult<json::JsonValue> call_tool(std::string_view name, json::JsonValue arguments, bool expose_advanced) {
  (void)arguments;
  (void)expose_advanced;
  if (std::find(kToolNames.begin(), kToolNames.end(), name) == kToolNames.end())
    return McpServerError{"unknown Tarmel MCP tool: " + std::string(name), "TOOL_NOT_FOUND", kCallListedToolNextAction,
                          kInvalidParamsCode};
  return McpServerError::internal("tool " + std::string(name) + " is not available yet");
}

json::JsonValue attach_operation_meta(json::JsonValue result, const std::string& operation_id) {
  (void)operation_id;
  return result;
}

}  // namespace tarmel::mcp

#pragma once

// The one entry point of tools/call: routes a tool name to its branch, which reads the
// tool's arguments and does the tool's work.

#include <string>
#include <string_view>

#include "json/value.hpp"
#include "mcp-server/error.hpp"

namespace tarmel::mcp {

// A tool result, or the error the call is answered with.
McpResult<json::JsonValue> call_tool(std::string_view name, json::JsonValue arguments, bool expose_advanced);

// The finished tool result: the operation's metadata added under structuredContent.
json::JsonValue attach_operation_meta(json::JsonValue result, const std::string& operation_id);

}  // namespace tarmel::mcp

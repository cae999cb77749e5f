#pragma once

// The one entry point of tools/call: routes a tool name to its branch, which reads the
// tool's arguments, applies its limits and defaults, and builds the one bridge request
// it sends, or runs the tool's local work.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/paths.hpp"
#include "json/value.hpp"
#include "mcp-server/front/args.hpp"
#include "mcp-server/front/error.hpp"
#include "mcp-server/tools/files.hpp"
#include "mcp-server/front/normalize.hpp"
#include "protocol/local.hpp"
#include "protocol/operation.hpp"

namespace tarmel::mcp {

// A tool call that goes to a bridge: the request, how long to wait for each entry
// tried, the route, and which result path shapes the reply.
struct BridgePlan {
  enum class Path : std::uint8_t { Shaped, Images, Screenshots };
  protocol::LocalBridgeRequest request;
  std::uint64_t wait_ms = 0;
  std::optional<bridge::BrowserKind> browser;
  ResponseDetail detail = ResponseDetail::Compact;
  Path path = Path::Shaped;
  // Images and screenshots: where the files go; unset to return them inline.
  std::optional<OutputDir> output_dir;
};

// The two tools that do local work.
struct DiagnosePlan {
  std::optional<bridge::BrowserKind> browser;
};
struct SuggestPlan {
  SuggestionsArgs args;
};

using ToolPlan = std::variant<BridgePlan, DiagnosePlan, SuggestPlan>;

// Everything a call does before it reaches a bridge or starts its local work; every
// failure here means nothing was sent.
McpResult<ToolPlan> plan_tool_call(std::string_view name, json::JsonValue arguments);

// A tool result, or the error the call is answered with.
McpResult<json::JsonValue> call_tool(std::string_view name, json::JsonValue arguments, bool expose_advanced);

// The window arguments as operation options: windowMode (background when absent) and
// surface trimmed and lower-cased, targetId and idempotencyKey trimmed (blank is none).
McpResult<protocol::BrowserOperationOptions> operation_options_for_tab_open(const WindowModeArgs& window);

}  // namespace tarmel::mcp

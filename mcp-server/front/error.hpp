#pragma once

// The server's one error value. Every failing step of a request returns one; the loop
// answers it as a JSON-RPC error whose data is {code, nextAction}.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "json/error.hpp"

namespace tarmel::mcp {

// The next actions, one fixed sentence per cause.
inline constexpr std::string_view kFixArgumentsNextAction =
    "Fix the tool arguments according to the tool input schema.";
inline constexpr std::string_view kCallKnownMethodNextAction = "Call initialize, tools/list, or tools/call.";
inline constexpr std::string_view kCallListedToolNextAction =
    "Call tools/list and use one of the returned tool names.";
inline constexpr std::string_view kInternalNextAction = "Check Tarmel MCP server logs and retry.";

// JSON-RPC error codes the server answers with.
inline constexpr std::int64_t kParseErrorCode = -32700;
inline constexpr std::int64_t kMethodNotFoundCode = -32601;
inline constexpr std::int64_t kInvalidParamsCode = -32602;
inline constexpr std::int64_t kInternalErrorCode = -32603;
inline constexpr std::int64_t kBridgeErrorCode = -32001;

struct McpServerError {
  std::string message;
  std::string_view code;         // upper case, such as INVALID_PARAMS
  std::string_view next_action;  // what the caller should do next
  std::int64_t rpc_code = kInternalErrorCode;

  // The caller's arguments are at fault.
  static McpServerError invalid_params(std::string message);
  // A failure that is not the caller's fault. A reader error shows its position when
  // it was met in text; an OS error ends with " (os error N)"; for an error with
  // causes, pass its outermost message only.
  static McpServerError internal(std::string_view message);
  static McpServerError internal(const json::JsonError& error);
  static McpServerError internal(std::error_code error);

  friend bool operator==(const McpServerError&, const McpServerError&) = default;
};

template <class T>
using McpResult = json::Result<T, McpServerError>;

}  // namespace tarmel::mcp

#pragma once

// The JSON-RPC 2.0 records of the stdio protocol: one request per input line, one
// response per answered request.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "mcp-server/front/error.hpp"

namespace tarmel::mcp {

// One request line. `jsonrpc` and every other member are not read.
struct RpcRequest {
  // Absent or null: a notification, neither carried out nor answered.
  std::optional<json::JsonValue> id;
  std::string method;
  std::optional<json::JsonValue> params;
};

constexpr auto json_description(json::tag<RpcRequest>) {
  using json::key;
  using R = RpcRequest;
  return json::record<R>("RpcRequest", key("id", &R::id), key("method", &R::method),
                         key("params", &R::params, json::may_be_left_out));
}

// The params of tools/call.
struct ToolCallParams {
  std::string name;
  std::optional<json::JsonValue> arguments;
};

constexpr auto json_description(json::tag<ToolCallParams>) {
  using json::key;
  using P = ToolCallParams;
  return json::record<P>("ToolCallParams", key("name", &P::name), key("arguments", &P::arguments));
}

struct RpcError {
  std::int64_t code = 0;
  std::string message;
  // {code, nextAction} for every error made from an McpServerError; absent only for
  // the parse error of an unreadable line.
  std::optional<json::JsonValue> data;
};

constexpr auto json_description(json::tag<RpcError>) {
  using json::key;
  using E = RpcError;
  return json::record<E>("RpcError", key("code", &E::code), key("message", &E::message), key("data", &E::data));
}

// Exactly one of result and error is set; the unset one is left out when written.
struct RpcResponse {
  std::string jsonrpc = "2.0";
  json::JsonValue id;
  std::optional<json::JsonValue> result;
  std::optional<RpcError> error;

  static RpcResponse success(json::JsonValue id, json::JsonValue result);
  static RpcResponse tool_error(json::JsonValue id, const McpServerError& error);
  // The answer to a line that does not read as a request: id null, no data.
  static RpcResponse parse_error(const json::JsonError& error);
};

constexpr auto json_description(json::tag<RpcResponse>) {
  using json::key;
  using R = RpcResponse;
  return json::record<R>("RpcResponse", key("jsonrpc", &R::jsonrpc), key("id", &R::id),
                         key("result", &R::result), key("error", &R::error));
}

}  // namespace tarmel::mcp

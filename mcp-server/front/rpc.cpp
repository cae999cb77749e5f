/*
 * Builds the three kinds of response record: a success carrying its result, an error made from an
 * McpServerError with {code, nextAction} as data, and the parse error.
 */
#include "mcp-server/front/rpc.hpp"

namespace tarmel::mcp {

RpcResponse RpcResponse::success(json::JsonValue id, json::JsonValue result) {
  RpcResponse r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

RpcResponse RpcResponse::tool_error(json::JsonValue id, const McpServerError& error) {
  json::JsonObject data;
  data.set("code", json::JsonValue(error.code));
  data.set("nextAction", json::JsonValue(error.next_action));
  RpcResponse r;
  r.id = std::move(id);
  r.error = RpcError{error.rpc_code, error.message, json::JsonValue(std::move(data))};
  return r;
}

RpcResponse RpcResponse::parse_error(const json::JsonError& error) {
  RpcResponse r;
  // The id is left at its default, which is written as null.
  r.error = RpcError{kParseErrorCode, "parse error: " + error.display(), std::nullopt};
  return r;
}

}  // namespace tarmel::mcp

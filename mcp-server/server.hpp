#pragma once

// The stdio JSON-RPC loop: one request per input line, handled to the end, and one
// response line per request that carries an id.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "json/value.hpp"
#include "mcp-server/front/rpc.hpp"

namespace tarmel::mcp {

struct ServerConfig {
  // Shown by the bridge diagnosis only; the catalogue and the tools are the same
  // either way.
  bool expose_advanced = false;

  // `--expose-advanced` anywhere among the arguments, or TARMEL_EXPOSE_ADVANCED set
  // to anything but "", "0", "false", "FALSE" or "False".
  static ServerConfig from_env_and_args(std::span<const char* const> args);
};

// A failure that ends the server: the text printed after "Error: ".
using ServeResult = json::Result<void, std::string>;

// Answers one request that carries an id.
RpcResponse handle_request(RpcRequest request, const ServerConfig& config);

// The caller's idempotencyKey, trimmed, when it is a non-blank string; else a new id.
std::string operation_id_for_call(const json::JsonValue& arguments);

// One input line (without its line end) to the response to write, if any.
std::optional<RpcResponse> handle_line(std::string_view line, const ServerConfig& config);

// Serves requests from in_fd until the input ends (success) or reading or writing
// fails (that error).
ServeResult serve_stdio(int in_fd, int out_fd, const ServerConfig& config);

// The longest response line written, line feed included. The usual MCP stdio client
// closes the connection on a line over 10 MiB, which ends the agent's session.
inline constexpr std::size_t kMaxResponseLineBytes = 8388608;

// The response as one compact line with its line feed. A result whose line would be
// longer than kMaxResponseLineBytes is answered as the payload-too-large tool error
// instead, keeping the call's operation id.
std::string response_line(const RpcResponse& response);
// The same into `out` (its old text replaced, its block kept).
void put_response_line(std::string& out, const RpcResponse& response);

// The response as one compact line, written and flushed in one piece; the line is
// made in `buffer`, which keeps its block for the next response.
ServeResult write_response(int out_fd, const RpcResponse& response, std::string& buffer);
ServeResult write_response(int out_fd, const RpcResponse& response);

}  // namespace tarmel::mcp

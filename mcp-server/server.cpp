#include "mcp-server/server.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bridge/ids.hpp"
#include "json/kept.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "mcp-server/front/catalog.hpp"
#include "mcp-server/tools/dispatch.hpp"
#include "mcp-server/tools/payload.hpp"
#include "mcp-server/tools/shaping.hpp"
#include "platform/fs.hpp"
#include "protocol/error.hpp"
#include "protocol/search.hpp"

namespace tarmel::mcp {

namespace {

using json::JsonObject;
using json::JsonValue;

constexpr std::string_view kProtocolVersion = "2024-11-05";
constexpr std::string_view kServerName = "tarmel_ai_online";
constexpr std::string_view kServerVersion = "0.1.0";

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

JsonValue initialize_result() {
  JsonObject capabilities;
  capabilities.set("tools", JsonValue::object());
  JsonObject info;
  info.set("name", JsonValue(kServerName));
  info.set("version", JsonValue(kServerVersion));
  JsonObject result;
  result.set("capabilities", JsonValue(std::move(capabilities)));
  result.set("protocolVersion", JsonValue(kProtocolVersion));
  result.set("serverInfo", JsonValue(std::move(info)));
  return JsonValue(std::move(result));
}

JsonValue tools_list_result() {
  JsonObject result;
  result.set("tools", JsonValue(all_tool_descriptors()));
  return JsonValue(std::move(result));
}

McpResult<JsonValue> tools_call(std::optional<JsonValue> params, const ServerConfig& config) {
  auto call = json::from_value<ToolCallParams>(params ? std::move(*params) : JsonValue());
  if (!call) return McpServerError::invalid_params("invalid tool call params: " + call.error().display());
  JsonValue arguments = call->arguments ? std::move(*call->arguments) : JsonValue();
  const std::string operation_id = operation_id_for_call(arguments);
  auto result = call_tool(call->name, std::move(arguments), config.expose_advanced);
  if (!result) return result.take_error();
  return attach_operation_meta(std::move(*result), operation_id);
}

// Reads standard input a buffer at a time and hands out whole lines.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // 1: a line (with its line feed when it had one), 0: end of input, -1: failed.
  int next(std::string& line, std::string& error) {
    line.clear();
    for (;;) {
      if (pos_ == len_) {
        if (eof_) return line.empty() ? 0 : 1;
        // Memory kept for large messages goes back once no input has come for a while
        // (the server does nothing between requests).
        if (kept_.changed() && !readable_within(kIdleMs)) kept_.release(nullptr);
        const ssize_t n = ::read(fd_, buf_, sizeof buf_);
        if (n < 0) {
          if (errno == EINTR) continue;
          error = os_error_text(errno);
          return -1;
        }
        if (n == 0) {
          eof_ = true;
          continue;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(n);
      }
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : len_ - pos_;
      line.append(start, take);
      pos_ += take;
      if (nl) return 1;
    }
  }

 private:
  static constexpr int kIdleMs = 5000;

  // False when nothing comes in `ms` (a failed poll counts as input: the read says more).
  bool readable_within(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, ms);
    while (r < 0 && errno == EINTR);
    return r != 0;
  }

  int fd_;
  json::KeptSince kept_;
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
};

}  // namespace

ServerConfig ServerConfig::from_env_and_args(std::span<const char* const> args) {
  ServerConfig config;
  for (const char* a : args)
    if (a && std::string_view(a) == "--expose-advanced") config.expose_advanced = true;
  if (const char* env = std::getenv("TARMEL_EXPOSE_ADVANCED")) {
    const std::string_view v(env);
    const bool off = v.empty() || v == "0" || v == "false" || v == "FALSE" || v == "False";
    if (json::is_valid_utf8(v) && !off) config.expose_advanced = true;
  }
  return config;
}

std::string operation_id_for_call(const JsonValue& arguments) {
  if (const JsonValue* key = arguments.find("idempotencyKey"); key && key->is_string()) {
    const std::string_view trimmed = protocol::trim_unicode_space(key->as_string());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return bridge::ids::new_uuid_string();
}

RpcResponse handle_request(RpcRequest request, const ServerConfig& config) {
  JsonValue id = request.id ? std::move(*request.id) : JsonValue();
  const std::string& method = request.method;
  if (method == "initialize") return RpcResponse::success(std::move(id), initialize_result());
  if (method == "tools/list") return RpcResponse::success(std::move(id), tools_list_result());
  // Hosts keep the connection alive with ping; the protocol wants an empty result.
  if (method == "ping") return RpcResponse::success(std::move(id), JsonValue(JsonObject{}));
  if (method == "tools/call") {
    auto result = tools_call(std::move(request.params), config);
    if (!result) return RpcResponse::tool_error(std::move(id), result.error());
    return RpcResponse::success(std::move(id), std::move(*result));
  }
  return RpcResponse::tool_error(std::move(id), McpServerError{"unsupported MCP method: " + method, "METHOD_NOT_FOUND",
                                                               kCallKnownMethodNextAction, kMethodNotFoundCode});
}

std::optional<RpcResponse> handle_line(std::string_view line, const ServerConfig& config) {
  if (protocol::trim_unicode_space(line).empty()) return std::nullopt;
  auto request = json::from_text<RpcRequest>(line);
  if (!request) return RpcResponse::parse_error(request.error());
  // A notification is neither carried out nor answered, whatever its method.
  if (!request->id || request->id->is_null()) return std::nullopt;
  return handle_request(std::move(*request), config);
}

void put_response_line(std::string& out, const RpcResponse& response) {
  out.clear();
  // Room for all of it ahead: a large result grown into would be copied into a block
  // twice its size, both held at once.
  if (response.result) out.reserve(json::compact_room(*response.result) + 256);  // 256: the rest
  json::write_compact(out, response);
  out += '\n';
  if (out.size() <= kMaxResponseLineBytes || !response.result) return;
  const std::size_t actual = out.size();
  const JsonValue* id = json_at(*response.result, {"structuredContent", "operationId"});
  const std::string operation_id =
      id && id->is_string() ? std::string(id->as_string()) : bridge::ids::new_uuid_string();
  JsonValue refused = bridge_error_result(protocol::BridgeError::payload_too_large(actual, kMaxResponseLineBytes));
  put_response_line(out, RpcResponse::success(response.id, attach_operation_meta(std::move(refused), operation_id)));
}

std::string response_line(const RpcResponse& response) {
  std::string out;
  put_response_line(out, response);
  return out;
}

ServeResult write_response(int out_fd, const RpcResponse& response, std::string& buffer) {
  put_response_line(buffer, response);
  if (auto w = platform::write_all(out_fd, buffer); !w) return w.error().message;
  return {};
}

ServeResult write_response(int out_fd, const RpcResponse& response) {
  std::string buffer;
  return write_response(out_fd, response, buffer);
}

ServeResult serve_stdio(int in_fd, int out_fd, const ServerConfig& config) {
  LineReader reader(in_fd);
  std::string line, error;
  // Kept from one response to the next: a long-lived server writes many large ones,
  // and a block given back is faulted in again page by page. A block larger than the
  // longest line written as it is (a longer result is answered as an error) is not.
  std::string out;
  constexpr std::size_t kKeptBytes = 2 * kMaxResponseLineBytes;
  for (;;) {
    const int r = reader.next(line, error);
    if (r < 0) return error;
    if (r == 0) return {};
    if (!json::is_valid_utf8(line)) return std::string("stream did not contain valid UTF-8");
    std::string_view text(line);
    if (text.ends_with('\n')) {
      text.remove_suffix(1);
      if (text.ends_with('\r')) text.remove_suffix(1);
    }
    std::optional<RpcResponse> response = handle_line(text, config);
    if (!response) continue;
    if (auto written = write_response(out_fd, *response, out); !written) return written;
    if (out.capacity() > kKeptBytes) out = std::string();
    if (line.capacity() > kKeptBytes) line = std::string();
  }
}

}  // namespace tarmel::mcp

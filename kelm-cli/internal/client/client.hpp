#pragma once

// The remote MCP client: JSON-RPC 2.0 over plain HTTPS POST to the service's MCP
// endpoint with the user's bearer token, answered as one JSON document or as an event
// stream. No session: every call stands alone. Also the general text form of decoded
// JSON values that tables and messages use.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/cancel.hpp"
#include "http/client.hpp"
#include "json/value.hpp"
#include "kelm-cli/internal/error.hpp"

namespace kelm::client {

// Ends a call early when cancelled; null never ends.
using Context = std::shared_ptr<tarmel::http::Cancel>;

struct MCPTool {
  std::string Name;
  std::string Description;
  std::vector<std::string> Params;  // the parameter names, sorted
};

// Time limit of one request: connecting, sending and reading the whole reply.
inline constexpr auto kRequestTimeout = std::chrono::seconds(30);
// A line of an event stream, its line ending included, fits in this many bytes.
inline constexpr std::size_t kMaxSSELine = 4 * 1024 * 1024;
// Most bytes of a reply's body that any of kelm-cli's requests takes (an event stream
// included); one byte more fails the request.
inline constexpr std::size_t kMaxReplyBody = 64 * 1024 * 1024;

struct KelmClient {
  std::string endpoint;   // the base URL without trailing "/", then "/mcp"
  std::string token;      // the access token
  std::string appID;      // "kelm-cli/" and the version
  std::string userAgent;  // "kelm-cli/<version> (<os>/<arch>)"
  // Safe to share between threads; never follows redirects (the token must not reach
  // another host).
  std::shared_ptr<const tarmel::http::Client> httpClient;

  Result<std::vector<MCPTool>> ListTools(const Context& ctx = nullptr) const;
  // The tool's payload, always a JSON object. A tool that reports its own failure (a
  // non-empty "error" text) is an error, not a payload. `arguments`, when given, is an
  // object; none sends {}.
  Result<tarmel::json::JsonValue> CallMCP(const Context& ctx, std::string_view tool,
                                          const std::optional<tarmel::json::JsonValue>& arguments) const;

  // The "result" object of one JSON-RPC exchange.
  Result<tarmel::json::JsonValue> request(const Context& ctx, std::string_view method,
                                          tarmel::json::JsonValue params) const;
};

KelmClient New(std::string_view base_url, std::string token, std::string_view version);

// ---- the pieces, for tests and callers that read replies themselves

// The request body: compact, keys in byte order, <, > and & escaped.
std::string EncodeRequest(std::string_view id, std::string_view method, const tarmel::json::JsonValue& params);

// The error of a JSON-RPC "error" member, whatever its value.
Error parseJSONRPCError(const tarmel::json::JsonValue& value);
// The error of a reply with status 400 or more.
Error classifyHTTPError(int status, std::string_view body);
// The tool's payload from a tools/call result.
Result<tarmel::json::JsonValue> extractPayload(const tarmel::json::JsonValue& result);
// The "result" object of a decoded JSON-RPC reply (an object); an "error" member wins.
Result<tarmel::json::JsonValue> resultOf(tarmel::json::JsonValue reply);

// Finds the reply in an event stream fed in pieces: the first `data:` line that carries
// a JSON-RPC answer. Lines of events, ids and comments, empty data lines, and messages
// without an "id" (notifications, progress) are skipped.
class SSEReader {
 public:
  // False once the reply is found or the stream failed: read no further.
  bool feed(std::string_view bytes);
  // At the end of the stream: the decoded reply, or the error.
  Result<tarmel::json::JsonValue> finish();

 private:
  bool done() const { return reply_.has_value() || error_.has_value(); }
  bool line(std::string_view text);

  std::string buffer_;
  std::size_t scanned_ = 0;  // buffer_ holds no line feed before this
  std::optional<tarmel::json::JsonValue> reply_;
  std::optional<Error> error_;
};

// Text of a decoded value: a text as it is; integers in decimal and other numbers in
// their shortest form (exponent form from 1e6 up or below 1e-4); true and false; null
// as "<nil>"; lists as "[a b]"; objects as "map[k:v ...]" with sorted keys.
std::string GeneralText(const tarmel::json::JsonValue& v);

// At most `max_bytes` of the text, cut back to a character boundary.
std::string_view CutUTF8(std::string_view text, std::size_t max_bytes);

}  // namespace kelm::client

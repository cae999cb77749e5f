/*
 * Sends JSON-RPC requests to the MCP endpoint and turns each reply into a result object or an
 * Error. KelmClient::request posts the encoded body through the shared HTTP client, and the
 * response head decides whether on_data feeds an SSEReader or collects the whole body. The
 * SSEReader stops at the first data line that carries an id and no method. Statuses of 400 and up
 * go to classifyHTTPError, 3xx redirects are refused, and resultOf picks out the "result" object,
 * which CallMCP narrows further with extractPayload. GeneralText renders decoded values as plain
 * text.
 */
#include "kelm-cli/internal/client/client.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "kelm-cli/internal/core/config.hpp"
#include "platform/text.hpp"

namespace kelm::client {

namespace j = tarmel::json;
namespace http = tarmel::http;

namespace {

// Platform and CPU names that New puts in the User-Agent; any other target reads "unknown".
const char* os_name() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

const char* arch_name() {
#if defined(__aarch64__)
  return "arm64";
#elif defined(__x86_64__)
  return "amd64";
#else
  return "unknown";
#endif
}

// Shortest digits; exponent form (two digits at least) when the exponent is below -4
// or 6 and above.
void append_float(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return;
  }
  // Whole numbers stay whole, however they were written.
  if (v == std::trunc(v) && std::fabs(v) < 9.2e18) {
    // Below 9.2e18 the value fits a long long, so 1e6 prints as 1000000 and 12345.0 as 12345;
    // larger whole values go on to the exponent form, e.g. 1e19 as "1e+19".
    out += std::to_string(static_cast<long long>(v));
    return;
  }
  char buf[64];
  // Shortest round-trip digits in scientific form expose the decimal exponent: 1234567.5 gives
  // "1.2345675e+06", and 0.00001 gives "1e-05".
  const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // The mantissa is kept and the exponent is rewritten with a sign and at least two digits, so an
  // exponent of 6 prints as "e+06".
  if (exp < -4 || exp >= 6) {
    out += sci.substr(0, e);
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return;
  }
  // Between the limits, fixed form with shortest digits is used: 0.5 stays "0.5" and 0.0001 stays
  // "0.0001".
  end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

// Arrays join their elements with spaces inside brackets, and objects print key:value pairs inside
// "map[...]", recursively; {"b":1,"a":[]} becomes "map[a:[] b:1]".
void append_text(std::string& out, const j::JsonValue& v) {
  switch (v.kind()) {
    case j::JsonValue::Kind::Null: out += "<nil>"; break;
    case j::JsonValue::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case j::JsonValue::Kind::U64: out += std::to_string(v.as_u64()); break;
    case j::JsonValue::Kind::I64: out += std::to_string(v.as_i64()); break;
    case j::JsonValue::Kind::F64: append_float(out, v.as_f64()); break;
    case j::JsonValue::Kind::String: out += v.as_string(); break;
    case j::JsonValue::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ' ';
        first = false;
        append_text(out, e);
      }
      out += ']';
      break;
    }
    case j::JsonValue::Kind::Object: {
      out += "map[";
      bool first = true;
      for (const auto& m : v.as_object()) {  // members are held in key order
        if (!first) out += ' ';
        first = false;
        out += m.key.view();
        out += ':';
        append_text(out, m.value);
      }
      out += ']';
      break;
    }
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// These names feed the "invalid type" message, and all three number kinds read as "number".
const char* kind_text(j::JsonValue::Kind k) {
  switch (k) {
    case j::JsonValue::Kind::Null: return "null";
    case j::JsonValue::Kind::Bool: return "boolean";
    case j::JsonValue::Kind::U64:
    case j::JsonValue::Kind::I64:
    case j::JsonValue::Kind::F64: return "number";
    case j::JsonValue::Kind::String: return "string";
    case j::JsonValue::Kind::Array: return "sequence";
    case j::JsonValue::Kind::Object: return "map";
  }
  return "value";
}

// A JSON document that must be an object.
Result<j::JsonValue> parse_object(std::string_view text) {
  auto v = j::parse(text);
  if (!v.ok()) return Error::New(v.error().display());
  // Any other top-level kind fails by name; a bare array, for example, gives "invalid type:
  // sequence, expected a map".
  if (!v->is_object()) return Error::New(std::string("invalid type: ") + kind_text(v->kind()) + ", expected a map");
  return std::move(*v);
}

Result<j::JsonValue> decode_response(std::string_view text) {
  auto v = parse_object(text);
  // Every reply that fails to parse, whether a whole body or an SSE data line, carries the "decode
  // MCP response" prefix.
  if (!v.ok()) return Error::Wrap("decode MCP response", v.error());
  return v;
}

// A non-empty text member, or null.
const j::JsonValue* nonempty_text(const j::JsonValue& obj, std::string_view key) {
  const j::JsonValue* v = obj.find(key);
  return v && v->is_string() && !v->as_string().empty() ? v : nullptr;
}

// "%.0f" of a JSON number; integers keep every digit.
std::string code_text(const j::JsonValue& v) {
  switch (v.kind()) {
    case j::JsonValue::Kind::U64: return std::to_string(v.as_u64());
    case j::JsonValue::Kind::I64: return std::to_string(v.as_i64());
    default: {
      char buf[512];
      // Non-integer numbers are rounded to a whole value. 512 bytes hold the widest double in this
      // form, about 309 digits plus sign.
      std::snprintf(buf, sizeof buf, "%.0f", v.as_f64());
      return buf;
    }
  }
}

}  // namespace

KelmClient New(std::string_view base_url, std::string token, std::string_view version) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  KelmClient c;
  c.endpoint = std::string(base_url) + "/mcp";
  c.token = std::move(token);
  c.appID = "kelm-cli/" + std::string(version);
  c.userAgent = "kelm-cli/" + std::string(version) + " (" + os_name() + "/" + arch_name() + ")";
  http::ClientOptions o;
  o.timeout = kRequestTimeout;
  // Redirects come back to request as plain responses, which reports them as errors, so the bearer
  // token is never sent to another URL.
  o.follow_redirects = false;
  // The body cap applies to every reply, event streams included.
  o.max_body = kMaxReplyBody;
  c.httpClient = std::make_shared<const http::Client>(o);
  return c;
}

std::string GeneralText(const j::JsonValue& v) {
  std::string out;
  append_text(out, v);
  return out;
}

std::string_view CutUTF8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t n = max_bytes;
  // Back off continuation bytes so the cut never splits a character.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  // For example, take a three-byte character at bytes 298 to 300 with max_bytes 300. Bytes 300 and
  // 299 are continuation bytes, so n stops at 298 and the whole character is left out.
  return text.substr(0, n);
}

std::string EncodeRequest(std::string_view id, std::string_view method, const j::JsonValue& params) {
  j::JsonObject o;
  o.set("id", j::JsonValue(id));
  o.set("jsonrpc", j::JsonValue("2.0"));
  o.set("method", j::JsonValue(method));
  o.set("params", params);
  std::string out;
  j::write_compact(out, j::JsonValue(std::move(o)), j::WriteOptions{.escape_html = true});
  return out;
}

// An object with a non-empty string message gives "MCP error [code]: message", or "MCP error:
// message" when there is no numeric code. A non-empty string gives "MCP error: text". Anything
// else gives the generic unknown error.
Error parseJSONRPCError(const j::JsonValue& value) {
  if (value.is_object()) {
    std::string message;
    if (const j::JsonValue* m = value.find("message"); m && m->is_string()) message = m->as_string();
    if (!message.empty()) {
      const j::JsonValue* code = value.find("code");
      if (code && code->is_number()) return Error::New("MCP error [" + code_text(*code) + "]: " + message);
      return Error::New("MCP error: " + message);
    }
  } else if (value.is_string() && !value.as_string().empty()) {
    return Error::New("MCP error: " + std::string(value.as_string()));
  }
  return Error::New("MCP returned an unknown error");
}

// An object body with an "error" member is read as JSON-RPC first. Otherwise the first non-empty
// text of message, msg or detail is used. Failing both, the raw body is shown, trimmed and cut.
Error classifyHTTPError(int status, std::string_view body) {
  const std::string code = std::to_string(status);
  if (auto obj = parse_object(body); obj.ok()) {
    if (const j::JsonValue* e = obj->find("error")) return parseJSONRPCError(*e);
    for (const char* key : {"message", "msg", "detail"}) {
      if (const j::JsonValue* t = nonempty_text(*obj, key)) {
        const std::string text = t->as_string();
        // A 401 always points to `kelm-cli auth login`, with the server's own text when there is
        // some.
        if (status == 401) return Error::New("authentication failed: " + text + " — run `kelm-cli auth login`");
        return Error::New("MCP HTTP " + code + ": " + text);
      }
    }
  }
  if (status == 401) return Error::New("authentication failed (HTTP 401) — run `kelm-cli auth login`");
  // The body goes into messages that are written as JSON: keep it valid UTF-8.
  const std::string text = tarmel::platform::lossy_utf8(trim(body));
  // Up to 300 bytes ending on a character boundary are kept, with an ellipsis added when anything
  // was cut.
  std::string shown(CutUTF8(text, 300));
  if (shown.size() < text.size()) shown += "…";
  return Error::New("MCP HTTP " + code + ": " + shown);
}

// An "error" member wins even when "result" is present. `reply` must be an object, which
// decode_response ensures on the client's own path.
Result<j::JsonValue> resultOf(j::JsonValue reply) {
  if (const j::JsonValue* e = reply.find("error")) return parseJSONRPCError(*e);
  j::JsonValue* r = reply.as_object().find("result");
  if (!r) return Error::New("MCP response missing 'result' field");
  if (!r->is_object()) return Error::New("MCP 'result' is not an object");
  return std::move(*r);
}

// Takes the first of three sources: an object structuredContent, the first non-empty text item of
// content parsed as JSON, or the whole result. Text that is not a JSON object is wrapped as
// {"message": text}.
Result<j::JsonValue> extractPayload(const j::JsonValue& result) {
  if (const j::JsonValue* sc = result.find("structuredContent"); sc && sc->is_object()) {
    if (const j::JsonValue* e = nonempty_text(*sc, "error"))
      return Error::New("MCP tool error: " + std::string(e->as_string()));
    return *sc;
  }
  const j::JsonValue* text = nullptr;
  if (const j::JsonValue* content = result.find("content"); content && content->is_array()) {
    for (const auto& item : content->as_array()) {
      const j::JsonValue* type = item.find("type");
      // Items of other types are skipped, and so are text items whose text is empty or not a
      // string.
      if (!type || !type->is_string() || type->as_string() != "text") continue;
      if ((text = nonempty_text(item, "text"))) break;
    }
  }
  if (!text) return result;
  auto decoded = j::parse(text->as_string());
  if (!decoded.ok() || !decoded->is_object()) {
    j::JsonObject o;
    o.set("message", *text);
    return j::JsonValue(std::move(o));
  }
  if (const j::JsonValue* e = nonempty_text(*decoded, "error"))
    return Error::New("MCP tool error: " + std::string(e->as_string()));
  return std::move(*decoded);
}

// Scanning starts at scanned_, so bytes of a line split across chunks are searched only once. Each
// complete line, with its CR removed, goes to line().
bool SSEReader::feed(std::string_view bytes) {
  if (done()) return false;
  // The buffer grows with the longest line seen, up to the limit: most streams carry
  // short lines, and a reply need not cost the limit up front.
  buffer_.append(bytes);
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = buffer_.find('\n', scanned_);
    if (nl == std::string::npos) break;
    // The limit counts the line feed: a line of kMaxSSELine - 1 bytes plus its LF passes, and one
    // byte more fails.
    if (nl - start + 1 > kMaxSSELine) {
      error_ = Error::New("read SSE stream: line longer than " + std::to_string(kMaxSSELine) + " bytes");
      return false;
    }
    std::string_view text(buffer_.data() + start, nl - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // Both cursors move past this line feed before line() runs. When line() returns false, feed
    // stops, and every later call returns false through done().
    start = scanned_ = nl + 1;
    if (!line(text)) return false;
  }
  // Consumed lines are dropped. What remains holds no line feed, so the next scan resumes at its
  // end.
  buffer_.erase(0, start);
  scanned_ = buffer_.size();
  // A partial line already at the limit can no longer end within it, so it fails now instead of
  // growing further.
  if (buffer_.size() >= kMaxSSELine) {
    error_ = Error::New("read SSE stream: line longer than " + std::to_string(kMaxSSELine) + " bytes");
    return false;
  }
  return true;
}

bool SSEReader::line(std::string_view text) {
  // Only "data:" lines count. Their value is trimmed, so "data: {...}" and "data:{...}" read
  // alike.
  if (text.size() < 5 || text.substr(0, 5) != "data:") return true;
  const std::string_view data = trim(text.substr(5));
  if (data.empty()) return true;
  // A data line that is not a JSON object ends the stream with that decode error.
  auto v = decode_response(data);
  if (!v.ok()) {
    error_ = v.error();
    return false;
  }
  // Notifications and progress messages carry no id, and requests of the server a
  // method: neither answers ours.
  if (!v->find("id") || v->find("method")) return true;
  // Storing the reply makes done() true, and returning false stops further reading.
  reply_ = std::move(*v);
  return false;
}

Result<j::JsonValue> SSEReader::finish() {
  // A last line without a line feed is still examined, unless a reply or an error was found first.
  if (!done() && !buffer_.empty()) {
    std::string_view rest(buffer_);
    if (rest.back() == '\r') rest.remove_suffix(1);
    const std::string last(rest);
    line(last);
    buffer_.clear();
  }
  if (error_) return *error_;
  if (reply_) return std::move(*reply_);
  // A stream that ends with no answering data line is an error.
  return Error::New("MCP server returned empty SSE data");
}

Result<j::JsonValue> KelmClient::request(const Context& ctx, std::string_view method, j::JsonValue params) const {
  // Each request gets a fresh UUID as its JSON-RPC id.
  auto id = core::NewUUID();
  if (!id.ok()) return Error::Wrap("marshal MCP request", id.error());
  http::Request req;
  req.method = "POST";
  req.url = endpoint;
  req.body = EncodeRequest(*id, method, params);
  req.headers = {{"Content-Type", "application/json"},
                 {"Accept", "application/json, text/event-stream"},
                 {"Authorization", "Bearer " + token},
                 {"X-Tessel-App-Id", appID},
                 {"User-Agent", userAgent}};
  req.cancel = ctx;

  // The head decides how the body is read: an event stream line by line until the
  // reply, anything else whole.
  int status = 0;
  bool stream = false;
  std::string location;
  std::string body;
  SSEReader sse;
  // Only statuses below 400 with an event-stream content type are read as a stream. Error bodies
  // are always collected whole for classifyHTTPError.
  req.on_head = [&](const http::ResponseHead& head) {
    status = head.status;
    const std::string* type = head.header("Content-Type");
    stream = status < 400 && type && type->find("text/event-stream") != std::string::npos;
    if (const std::string* l = head.header("Location")) location = *l;
    return true;
  };
  req.on_data = [&](std::string_view chunk) {
    // A false return from feed tells the HTTP client to stop reading once the reply is found or
    // the stream has failed.
    if (stream) return sse.feed(chunk);
    body.append(chunk);
    return true;
  };

  if (!httpClient) return Error::New("MCP transport: no HTTP client");
  auto sent = httpClient->send(req);
  if (!sent.ok()) {
    const http::Error& e = sent.error();
    if (e.kind == http::ErrorKind::invalid) return Error::Wrap("build MCP request", Error::New(e.message));
    if (e.status >= 400) return classifyHTTPError(e.status, body);  // what was read is enough
    // A failure without a status is reported as transport. One after a status below 400 is
    // reported as a failed read of the stream or the body.
    if (e.status == 0) return Error::Wrap("MCP transport", Error::New(e.message));
    return Error::Wrap(stream ? "read SSE stream" : "read MCP response", Error::New(e.message));
  }
  if (status >= 400) return classifyHTTPError(status, body);
  // The token must not follow a redirect to wherever it points: say where, and stop.
  if (status >= 300)
    return Error::New("MCP HTTP " + std::to_string(status) + ": redirect" +
                      (location.empty() ? std::string() : " to " + tarmel::platform::lossy_utf8(location)) +
                      " not followed");
  if (stream) {
    auto reply = sse.finish();
    if (!reply.ok()) return reply.error();
    return resultOf(std::move(*reply));
  }
  // Whitespace around a whole body is trimmed before it must parse as one object.
  auto reply = decode_response(trim(body));
  if (!reply.ok()) return reply.error();
  return resultOf(std::move(*reply));
}

Result<std::vector<MCPTool>> KelmClient::ListTools(const Context& ctx) const {
  auto result = request(ctx, "tools/list", j::JsonValue::object());
  if (!result.ok()) return result.error();
  std::vector<MCPTool> tools;
  const j::JsonValue* list = result->find("tools");
  // A result without a tools array gives an empty list, not an error.
  if (!list || !list->is_array()) return tools;
  static const j::JsonValue kNull;
  for (const auto& item : list->as_array()) {
    if (!item.is_object()) continue;
    MCPTool t;
    const j::JsonValue* name = item.find("name");
    const j::JsonValue* desc = item.find("description");
    // A missing name or description renders as "<nil>" through GeneralText of null, and non-string
    // values render in their text form.
    t.Name = GeneralText(name ? *name : kNull);
    t.Description = GeneralText(desc ? *desc : kNull);
    // Parameter names are the keys of inputSchema.properties. A missing schema, or properties that
    // are not an object, leaves Params empty.
    if (const j::JsonValue* schema = item.find("inputSchema")) {
      if (const j::JsonValue* props = schema->find("properties"); props && props->is_object())
        for (const auto& m : props->as_object()) t.Params.push_back(m.key.str());  // held in key order
    }
    tools.push_back(std::move(t));
  }
  return tools;
}

Result<j::JsonValue> KelmClient::CallMCP(const Context& ctx, std::string_view tool,
                                         const std::optional<j::JsonValue>& arguments) const {
  j::JsonObject params;
  // Missing arguments are sent as an empty object.
  params.set("arguments", arguments ? *arguments : j::JsonValue::object());
  params.set("name", j::JsonValue(tool));
  auto result = request(ctx, "tools/call", j::JsonValue(std::move(params)));
  if (!result.ok()) return result.error();
  return extractPayload(*result);
}

}  // namespace kelm::client

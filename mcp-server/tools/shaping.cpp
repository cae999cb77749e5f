/*
 * Turns a reply from the local bridge into the object an MCP tool call returns: text content, an
 * isError flag and the payload under structuredContent. A transport error takes the path through
 * bridge_error_result and picks a next action from a table indexed by error code. An ok reply is
 * also checked for a status field in its data. A failing status yields an error result with a
 * sentence built from status, stop reason, next action and failed step, while keeping the same
 * payload a success would carry. attach_operation_meta then runs on a finished result and adds
 * call-level keys without overwriting any the payload already has.
 */
#include "mcp-server/tools/shaping.hpp"

#include <array>
#include <variant>

#include "json/record.hpp"
#include "mcp-server/tools/payload.hpp"

namespace tarmel::mcp {

namespace {

using json::JsonObject;
using json::JsonValue;
using protocol::BridgeErrorCode;
using protocol::LocalBridgeRequest;

// Indexed by the code's position in the code list.
constexpr std::array<std::string_view, protocol::kBridgeErrorCodeCount> kNextActions = {
    "Start or reinstall the local Tarmel bridge.",
    "Reload the Tarmel Chrome or Edge extension and try again.",
    "Retry with a larger timeoutMs or fewer screens.",
    "The command was dispatched but its result was lost; do NOT blindly retry a write. Re-read the page to observe "
    "the actual state, and reuse the same idempotencyKey if you must retry.",
    "Choose a different URL; this domain is blocked.",
    "Inspect the page state and retry if the page is stable. If the page document changed (epoch/document mismatch "
    "on a continued read), do a full web_read_rendered_page re-read \u2014 not web_get_actionable_elements \u2014 to "
    "re-register elements.",
    "Verify the url or sessionId, then retry the capture; for full-page use a larger timeoutMs.",
    "Call web_read_rendered_page or web_continue_rendered_page first, then retry with the returned sessionId.",
    "Call web_read_rendered_page first, then retry region retrieval with a current sessionId.",
    "Refresh action candidates and retry with a current visible action ref.",
    "Read the page again, choose a fresh visible ref/text target, then retry scrolling.",
    "Retry with a longer timeout or a more specific text/url condition.",
    "Reload the Tarmel extension, then call web_list_read_sessions again.",
    "Verify the sessionId is still active, then close it again if needed.",
    "Reload the Tarmel extension, then call web_list_tabs again.",
    "Call web_list_tabs to get a current targetId/tabId for an open tab, then bind it again.",
    "Verify the sessionId or targetId still refers to a bound tab, then unbind again if needed.",
    "Fix the tool arguments and call again.",
    "Reduce screens, image limits, or batch size; a native messaging payload exceeded Chrome's 1 MiB frame cap.",
    "Refresh the registry: run `tarmel-web doctor --clean-stale` to drop stale entries, or restart the browser "
    "extension to issue a new auth token.",
    // `tarmel-web doctor` shows the recent lines of the bridge log.
    "Check bridge logs with `tarmel-web doctor`.",
};

// The kinds whose data must report status "success" to count as done.
bool needs_success_status(const LocalBridgeRequest& request) {
  // Any kind not listed here falls to the lenient rule in bridge_response_semantic_success, so
  // adding a kind here turns a missing status into a failure for it.
  return std::holds_alternative<LocalBridgeRequest::PerformAction>(request.kind) ||
         std::holds_alternative<LocalBridgeRequest::WaitForVisualChange>(request.kind) ||
         std::holds_alternative<LocalBridgeRequest::Batch>(request.kind);
}

// Checks the same three kinds as needs_success_status. Every other kind is labelled "bridge
// command", so a partial status from GetActionableElements reads "Tarmel bridge command reported
// partial."
std::string_view failure_label(const LocalBridgeRequest& request) {
  if (std::holds_alternative<LocalBridgeRequest::PerformAction>(request.kind)) return "browser action";
  if (std::holds_alternative<LocalBridgeRequest::WaitForVisualChange>(request.kind)) return "visual wait";
  if (std::holds_alternative<LocalBridgeRequest::Batch>(request.kind)) return "batch workflow";
  return "bridge command";
}

// Returns the member only when it exists and holds text, so a numeric status such as 7 is treated
// the same as an absent one.
const JsonValue* string_member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.find(key);
  return m && m->is_string() ? m : nullptr;
}

}  // namespace

// The cast relies on kNextActions listing one entry per code in enum order. A missing initializer
// would leave an empty view at the end, which the test loop over every code catches.
std::string_view bridge_error_next_action(BridgeErrorCode code) { return kNextActions[static_cast<std::size_t>(code)]; }

// A reply with no error falls back to an internal error, and its code also selects the nextAction.
// In the test this yields "Check bridge logs with `tarmel-web doctor`."
JsonValue bridge_error_result(const std::optional<protocol::BridgeError>& reported) {
  const protocol::BridgeError error =
      reported ? *reported : protocol::BridgeError::internal("bridge returned an error without details");
  JsonObject payload;
  payload.set("error", json::to_value(error));
  payload.set("nextAction", JsonValue(bridge_error_next_action(error.code)));
  return mcp_content(JsonValue(std::move(payload)), "Tarmel bridge error: " + error.display(), true);
}

// For the strict kinds, only a text status equal to "success" passes, so data with no status
// fails. Other kinds fail only on a text status that differs from "success", so a non-object body
// or {"status":7} still succeeds.
bool bridge_response_semantic_success(const LocalBridgeRequest& request, const JsonValue& data) {
  const JsonValue* status = string_member(data, "status");
  if (needs_success_status(request)) return status && status->as_string() == "success";
  return !status || status->as_string() == "success";
}

// With no text status, the word "failed" is used. The stop reason is looked up under either
// spelling.
std::string semantic_failure_text(const LocalBridgeRequest& request, const JsonValue& data) {
  const std::string label(failure_label(request));
  const JsonValue* status_v = string_member(data, "status");
  const std::string status = status_v ? std::string(status_v->as_string()) : std::string("failed");
  const JsonValue* stop = string_member(data, "stopReason");
  if (!stop) stop = string_member(data, "stop_reason");
  // The next action is searched in order: recovery, then workflowSummary, then the top level.
  const JsonValue* next = json_at(data, {"recovery", "nextAction"});
  if (!next) next = json_at(data, {"workflowSummary", "nextAction"});
  if (!next) next = data.find("nextAction");
  // A next action that is found but is not text stops the search rather than falling through, so a
  // numeric recovery.nextAction hides a text one at the top level.
  if (next && !next->is_string()) next = nullptr;

  std::string text = "Tarmel " + label + " reported " + status;
  if (stop) text += ": stopReason=" + std::string(stop->as_string());
  if (next)
    text += ". nextAction: " + std::string(next->as_string());
  else
    text += ".";

  // Each failedStep field is added only when it has the expected kind. An index of -1 is not U64,
  // and a numeric type is not text, so both are left out. If no field qualifies, the "failedStep:"
  // suffix is dropped altogether.
  if (const JsonValue* failed = json_at(data, {"workflowSummary", "failedStep"})) {
    std::string parts;
    const auto add = [&](const std::string& part) {
      if (!parts.empty()) parts += ", ";
      parts += part;
    };
    if (const JsonValue* index = failed->find("index"); index && index->kind() == JsonValue::Kind::U64)
      add("index=" + std::to_string(index->as_u64()));
    if (const JsonValue* id = string_member(*failed, "id")) add("id=" + std::string(id->as_string()));
    if (const JsonValue* type = string_member(*failed, "type")) add("type=" + std::string(type->as_string()));
    if (const JsonValue* code = string_member(*failed, "errorCode")) add("errorCode=" + std::string(code->as_string()));
    if (!parts.empty()) text += " failedStep: " + parts + ".";
  }
  return text;
}

// The given text wins over concise_payload_summary. The payload is moved unchanged into
// structuredContent.
JsonValue mcp_content(JsonValue payload, std::optional<std::string> text, bool is_error) {
  std::string shown = text ? std::move(*text) : concise_payload_summary(payload);
  JsonObject item;
  item.set("text", JsonValue(shown));
  item.set("type", JsonValue("text"));
  json::JsonArray content;
  content.push_back(JsonValue(std::move(item)));
  JsonObject result;
  result.set("content", JsonValue(std::move(content)));
  result.set("isError", JsonValue(is_error));
  result.set("structuredContent", std::move(payload));
  return JsonValue(std::move(result));
}

JsonValue shape_bridge_reply(const LocalBridgeRequest& request, protocol::LocalBridgeResponse reply,
                             ResponseDetail detail) {
  // A reply that is not ok returns before its data is read, so data sent alongside an error is
  // ignored.
  if (!reply.ok) return bridge_error_result(reply.error);
  JsonValue data = reply.data ? std::move(*reply.data) : JsonValue();
  std::optional<std::string> failure;
  // The failure text has to be built before the next line, because data is moved into the payload
  // builder there.
  if (!bridge_response_semantic_success(request, data)) failure = semantic_failure_text(request, data);
  auto [payload, text] = mcp_payload_for_bridge_response_with_detail(request, std::move(data), detail);
  if (failure) return mcp_content(std::move(payload), std::move(failure), true);
  return mcp_content(std::move(payload), std::move(text), false);
}

// Returns the result untouched unless it is an object whose structuredContent is also an object,
// for example when the payload is null or an array.
JsonValue attach_operation_meta(JsonValue result, const std::string& operation_id) {
  JsonValue* content = result.is_object() ? result.as_object().find("structuredContent") : nullptr;
  if (!content || !content->is_object()) return result;
  bool dispatched = true;
  bool settled = true;
  // Only a text error code changes the flags. Any such code clears settled, but only the two codes
  // below keep dispatched true; "" or PAGE_READ_FAILED gives dispatched false. A numeric code
  // leaves both flags true.
  if (const JsonValue* code = string_at(*content, {"error", "code"})) {
    // A time-out comes after the host wrote the command: the browser may have acted.
    const std::string_view c = code->as_string();
    dispatched = c == "COMMAND_RESULT_UNKNOWN" || c == "BROWSER_COMMAND_TIMEOUT";
    settled = false;
  }
  const JsonValue* mode = string_at(*content, {"operationWindow", "windowMode"});
  const JsonValue* role = string_at(*content, {"operationWindow", "windowRole"});
  // The window values are copied into owned strings before any key is added to the object that
  // holds them.
  const std::optional<std::string> window_mode = mode ? std::optional<std::string>(mode->as_string()) : std::nullopt;
  const std::optional<std::string> window_role = role ? std::optional<std::string>(role->as_string()) : std::nullopt;
  JsonObject& o = content->as_object();
  // Never overwrites a key, so a payload's own operationId or dispatched value survives.
  const auto add = [&](std::string_view key, JsonValue value) {
    if (!o.find(key)) o.set(key, std::move(value));
  };
  add("operationId", JsonValue(operation_id));
  add("dispatched", JsonValue(dispatched));
  add("settled", JsonValue(settled));
  if (window_mode) add("windowMode", JsonValue(*window_mode));
  // The window facts are added only when they are text, so a numeric windowRole is not copied up.
  if (window_role) add("windowRole", JsonValue(*window_role));
  return result;
}

}  // namespace tarmel::mcp

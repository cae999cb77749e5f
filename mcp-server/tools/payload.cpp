/*
 * Turns a bridge response into the (structured payload, text) pair of a tool result, chosen by
 * request kind and detail level. Read and scroll requests that name a format are shaped first and
 * ignore the detail level: json passes the data through, text moves the page text out of the
 * payload into the text, and chunks keeps chunks and references. Under compact detail, action
 * lists, page regions, action results and batches get payloads built by copying listed keys with
 * copy_json_fields, plus multi-line text listings capped at fixed line counts. Every other case
 * passes the data through with a one-line concise_payload_summary. Lookups go through str, count
 * and array, which return empty on a wrong type, so malformed data yields defaults rather than
 * errors.
 */
#include "mcp-server/tools/payload.hpp"

#include <optional>
#include <span>
#include <variant>

#include "bridge/text.hpp"
#include "platform/text.hpp"

namespace tarmel::mcp {

namespace {

using json::JsonArray;
using json::JsonObject;
using json::JsonValue;
using protocol::LocalBridgeRequest;
using protocol::read::ReadFormat;

// "text" is not listed, so the page text is never copied into a compact read payload; "format" is
// not listed either, so the value compact_read_payload sets is not replaced.
constexpr std::string_view kReadFields[] = {"responseId",   "documentVersion", "sessionId",   "canContinue",
                                            "continuation", "stats",           "visualState", "operationWindow"};
// "diff", "screenshotDiff" and "read" are left out here because compact_action_result_payload adds
// projected copies of them after this list is copied.
constexpr std::string_view kActionResultFields[] = {"sessionId",  "actionId",  "kind",           "status",
                                                    "stopReason", "elapsedMs", "visualState",    "policy",
                                                    "failure",    "recovery",  "operationWindow"};
// The projection applied to "diff"; in the tests a diff member such as "detail" is dropped.
constexpr std::string_view kDiffFields[] = {"schemaVersion", "changed", "counts", "summary"};
constexpr std::string_view kScreenshotDiffFields[] = {"schemaVersion", "status",     "reason",
                                                      "viewport",      "targetCrop", "summary"};
// Top-level members of the action-candidates payload; "actionCandidates" itself is rebuilt element
// by element.
constexpr std::string_view kActionableFields[] = {
    "sessionId", "url", "label", "count", "sourceResponseId", "sourceDocumentVersion", "visualState"};
// "risk" and "policy" are absent because compact_action_candidates_payload copies them only when
// they are not the unremarkable values.
constexpr std::string_view kCandidateFields[] = {
    "id",      "kind",        "label",          "targetRefId", "href",    "controlType", "actionHint",
    "checked", "optionCount", "selectedOption", "options",     "enabled", "domId"};
constexpr std::string_view kRegionsFields[] = {
    "sessionId", "url", "title", "count", "sourceResponseId", "sourceDocumentVersion", "visualState"};
constexpr std::string_view kRegionFields[] = {"id",        "kind",        "role",       "text",        "summary",
                                              "entityIds", "actionIds",   "confidence", "uncertainty", "groupId",
                                              "groupType", "columnIndex", "rowIndex"};
constexpr std::string_view kEntityFields[] = {"id", "type", "normalizedValue", "rawText", "confidence"};
// "steps" is absent because compact_batch_payload projects it separately with kStepFields.
constexpr std::string_view kBatchFields[] = {"schemaVersion", "status",          "stopReason", "elapsedMs",
                                             "timeoutMs",     "stopOnError",     "stepCount",  "completedStepCount",
                                             "summary",       "workflowSummary", "sessions",   "operationWindow"};
// Members kept per batch step; step members such as "data" or "startedAt" are dropped.
constexpr std::string_view kStepFields[] = {"index",     "id",      "type",    "status",
                                            "elapsedMs", "summary", "session", "error"};

// Copied only when compact_read_payload is asked to include chunks.
constexpr std::string_view kChunkFields[] = {"chunks", "references"};
constexpr std::string_view kFocusSetsField[] = {"focusSets"};

// Caps on text lines only (80 actions, 40 regions, 8 summary entries); the structured payloads
// keep every element.
constexpr std::size_t kActionLines = 80;
constexpr std::size_t kRegionLines = 40;
constexpr std::size_t kSummaryLines = 8;

// Plain lookup with no kind check; callers test the kind of the member themselves.
const JsonValue* member(const JsonValue& v, std::string_view key) { return v.find(key); }

// The string member's text, if it is a string.
std::optional<std::string_view> str(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.find(key);
  if (m && m->is_string()) return std::string_view(m->as_string());
  return std::nullopt;
}

// Accepts only the U64 kind, so a negative or fractional count, as in the tests, gives nullopt.
std::optional<std::uint64_t> count(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.find(key);
  if (m && m->kind() == JsonValue::Kind::U64) return m->as_u64();
  return std::nullopt;
}

// Null when the member is missing or is not an array.
const JsonArray* array(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.find(key);
  return m && m->is_array() ? &m->as_array() : nullptr;
}

// Base of every compact payload; concise_payload_summary reads this "compact" marker to add its
// pointer to structuredContent.
JsonObject compact_object() {
  JsonObject o;
  o.set("payloadPolicy", JsonValue("compact"));
  return o;
}

// One new object per element, with the listed members copied.
JsonValue projected_list(const JsonArray* items, std::span<const std::string_view> fields) {
  JsonArray out;
  if (!items) return JsonValue(std::move(out));
  out.reserve(items->size());
  for (const JsonValue& item : *items) {
    JsonObject o;
    copy_json_fields(item, o, fields);
    out.push_back(JsonValue(std::move(o)));
  }
  return JsonValue(std::move(out));
}

// A non-object source gives {}.
JsonValue projected(const JsonValue& source, std::span<const std::string_view> fields) {
  JsonObject o;
  copy_json_fields(source, o, fields);
  return JsonValue(std::move(o));
}

// The nested read is compacted without chunks, so its page text leaves the payload;
// action_result_text appends that text to the result text instead.
JsonValue compact_action_result_payload(const JsonValue& data) {
  JsonObject o = compact_object();
  copy_json_fields(data, o, kActionResultFields);
  if (const JsonValue* diff = member(data, "diff")) o.set("diff", projected(*diff, kDiffFields));
  if (const JsonValue* diff = member(data, "screenshotDiff"))
    o.set("screenshotDiff", projected(*diff, kScreenshotDiffFields));
  if (const JsonValue* read = member(data, "read")) o.set("read", compact_read_payload(*read, false));
  return JsonValue(std::move(o));
}

// The page line prefers the label, then the url, then "(unknown)". The URL line appears only with
// a url, so a url-only page prints it twice.
std::string action_listing(const JsonValue& data) {
  std::vector<std::string> lines;
  const auto label = str(data, "label");
  const auto url = str(data, "url");
  lines.push_back("Page: " + std::string(label ? *label : url ? *url : "(unknown)"));
  if (url) lines.push_back("URL: " + std::string(*url));
  lines.emplace_back();
  const JsonArray* candidates = array(data, "actionCandidates");
  // Printed when the list is missing or empty. A missing list then skips the loop below.
  if (!candidates || candidates->empty()) lines.emplace_back("(no visible actions)");
  if (candidates) {
    std::size_t shown = 0;
    for (const JsonValue& c : *candidates) {
      // The post-increment breaks on the 81st element, after exactly kActionLines lines.
      if (shown++ == kActionLines) break;
      const auto id = str(c, "id");
      const auto kind = str(c, "kind");
      const auto text = str(c, "label");
      // Missing members fall back to "action", "click" and "(unlabelled)". The label is passed
      // through compact_cli_text with a limit of 160; the tests show it collapsing runs of
      // whitespace.
      std::string line = std::string(id ? *id : "action") + " [" + std::string(kind ? *kind : "click") + "] \"" +
                         bridge::compact_cli_text(text ? *text : "(unlabelled)", 160) + "\"";
      // Marked only for an explicit boolean false; a missing or non-bool "enabled" counts as
      // enabled.
      if (const JsonValue* enabled = member(c, "enabled"); enabled && enabled->is_bool() && !enabled->as_bool())
        line += " disabled";
      if (const auto hint = str(c, "actionHint")) line += " hint=" + std::string(*hint);
      // Shown unless the level is the string "low"; a missing or non-string level prints nothing,
      // unlike the payload, which keeps such a risk object.
      if (const JsonValue* level = string_at(c, {"risk", "level"}); level && level->as_string() != "low")
        line += " risk=" + std::string(level->as_string());
      if (const JsonValue* state = string_at(c, {"policy", "state"}); state && state->as_string() != "allowed")
        line += " policy=" + std::string(state->as_string());
      lines.push_back(std::move(line));
    }
    // For example, 81 candidates print 80 lines and then "(1 more action(s) omitted; ...)".
    if (candidates->size() > kActionLines)
      lines.push_back("(" + std::to_string(candidates->size() - kActionLines) +
                      " more action(s) omitted; request detail=full)");
  }
  return platform::joined(lines, "\n");
}

std::string region_listing(const JsonValue& data) {
  std::vector<std::string> lines;
  // The count line comes from the "count" member, not from the length of the regions array.
  if (const auto n = count(data, "count"))
    lines.push_back("Regions: " + std::to_string(*n));
  else
    lines.emplace_back("Regions: (unavailable \u2014 payload carried no count field)");
  if (const auto url = str(data, "url")) lines.push_back("URL: " + std::string(*url));
  lines.emplace_back();
  const JsonArray* regions = array(data, "regions");
  // Diagnostics are printed only when there are no regions to list; non-string entries are
  // skipped.
  if (!regions || regions->empty()) {
    if (const JsonValue* diagnostics = json_at(data, {"retrievalDiagnostics", "diagnostics"});
        diagnostics && diagnostics->is_array())
      for (const JsonValue& d : diagnostics->as_array())
        if (d.is_string()) lines.push_back("- " + std::string(d.as_string()));
  }
  if (regions) {
    std::size_t shown = 0;
    for (const JsonValue& r : *regions) {
      if (shown++ == kRegionLines) break;
      const auto id = str(r, "id");
      const auto kind = str(r, "kind");
      const auto role = str(r, "role");
      // A present summary wins even when it is not a string; the text is then empty rather than
      // falling back to "text".
      const JsonValue* chosen = member(r, "summary");
      if (!chosen) chosen = member(r, "text");
      const std::string_view text = chosen && chosen->is_string() ? std::string_view(chosen->as_string()) : "";
      // Builds "id [kind role=r] text", defaulting to "region" and "chunk", with the text cut by
      // compact_cli_text at 200.
      lines.push_back(std::string(id ? *id : "region") + " [" + std::string(kind ? *kind : "chunk") +
                      (role ? " role=" + std::string(*role) : std::string()) + "] " +
                      bridge::compact_cli_text(text, 200));
    }
    if (regions->size() > kRegionLines)
      lines.push_back("(" + std::to_string(regions->size() - kRegionLines) +
                      " more region(s) omitted from text; use structuredContent or detail=full)");
  }
  return platform::joined(lines, "\n");
}

// Missing status and stop fall back to "unknown", and missing counts to 0, so an empty object
// still gives one header line.
std::string batch_listing(const JsonValue& data) {
  std::vector<std::string> lines;
  const auto status = str(data, "status");
  const auto stop = str(data, "stopReason");
  lines.push_back("Batch: status=" + std::string(status ? *status : "unknown") +
                  " stop=" + std::string(stop ? *stop : "unknown") +
                  " steps=" + std::to_string(count(data, "completedStepCount").value_or(0)) + "/" +
                  std::to_string(count(data, "stepCount").value_or(0)) +
                  " elapsed=" + std::to_string(count(data, "elapsedMs").value_or(0)) + "ms");
  if (const JsonArray* steps = array(data, "steps")) {
    // A non-object step gives "0. unknown status=unknown" because every lookup on it misses.
    for (const JsonValue& step : *steps) {
      const auto type = str(step, "type");
      const auto id = str(step, "id");
      const auto step_status = str(step, "status");
      lines.push_back(std::to_string(count(step, "index").value_or(0)) + ". " + std::string(type ? *type : "unknown") +
                      (id ? " id=" + std::string(*id) : std::string()) +
                      " status=" + std::string(step_status ? *step_status : "unknown"));
    }
  }
  if (const JsonArray* summary = array(data, "summary")) {
    // Non-string entries are skipped but still use up one of the 8 slots. With 10 entries and one
    // number among the first 8, 7 lines print.
    for (std::size_t i = 0; i < summary->size() && i < kSummaryLines; ++i)
      if ((*summary)[i].is_string()) lines.push_back("- " + bridge::compact_cli_text((*summary)[i].as_string(), 240));
    // The omitted count is the array size minus 8, whether or not the skipped entries were
    // strings.
    if (summary->size() > kSummaryLines)
      lines.push_back("(" + std::to_string(summary->size() - kSummaryLines) +
                      " more summary line(s) omitted; request detail=full)");
  }
  // The next-action hint is shown only when it is a string, compacted to 280.
  if (const JsonValue* next = string_at(data, {"workflowSummary", "nextAction"}))
    lines.push_back("Next: " + bridge::compact_cli_text(next->as_string(), 280));
  return platform::joined(lines, "\n");
}

// The one-line summary, then a blank line and the read's page text in full when it is a string.
std::string action_result_text(const JsonValue& data) {
  std::string text = concise_payload_summary(data);
  if (const JsonValue* read_text = string_at(data, {"read", "text"})) {
    text += "\n\n";
    text += read_text->as_string();
  }
  return text;
}

// The format a read or scroll asked for; unset for the other kinds and for none.
std::optional<ReadFormat> read_format_of(const LocalBridgeRequest& request) {
  if (const auto* r = std::get_if<LocalBridgeRequest::Read>(&request.kind)) return r->params.format;
  if (const auto* s = std::get_if<LocalBridgeRequest::Scroll>(&request.kind)) return s->params.format;
  return std::nullopt;
}

}  // namespace

// Each key steps one level deeper through find; an empty path returns the value itself.
const JsonValue* json_at(const JsonValue& value, std::initializer_list<std::string_view> path) {
  const JsonValue* at = &value;
  for (std::string_view key : path) {
    at = at->find(key);
    if (!at) return nullptr;
  }
  return at;
}

const JsonValue* string_at(const JsonValue& value, std::initializer_list<std::string_view> path) {
  const JsonValue* at = json_at(value, path);
  return at && at->is_string() ? at : nullptr;
}

// A non-object source copies nothing; a listed key the source lacks is skipped.
void copy_json_fields(const JsonValue& source, JsonObject& target, std::span<const std::string_view> keys) {
  if (!source.is_object()) return;
  for (std::string_view key : keys)
    if (const JsonValue* v = source.find(key)) target.set(key, *v);
}

JsonValue compact_read_payload(const JsonValue& read, bool include_chunks) {
  JsonObject o = compact_object();
  // "format" is set before the read members are copied.
  o.set("format", JsonValue(include_chunks ? "chunks" : "text"));
  copy_json_fields(read, o, kReadFields);
  if (include_chunks) copy_json_fields(read, o, kChunkFields);
  return JsonValue(std::move(o));
}

// "actionCandidates" is always set, to [] when the data has no such array or is not an object.
JsonValue compact_action_candidates_payload(const JsonValue& data) {
  JsonObject o = compact_object();
  copy_json_fields(data, o, kActionableFields);
  JsonArray candidates;
  if (const JsonArray* items = array(data, "actionCandidates")) {
    candidates.reserve(items->size());
    for (const JsonValue& item : *items) {
      JsonObject c;
      copy_json_fields(item, c, kCandidateFields);
      // The whole risk object is kept unless its level is the string "low", so a risk with a
      // missing or non-string level is kept.
      if (const JsonValue* risk = member(item, "risk")) {
        const JsonValue* level = string_at(item, {"risk", "level"});
        if (!level || level->as_string() != "low") c.set("risk", *risk);
      }
      // The same rule for policy, dropping it only when its state is the string "allowed".
      if (const JsonValue* policy = member(item, "policy")) {
        const JsonValue* state = string_at(item, {"policy", "state"});
        if (!state || state->as_string() != "allowed") c.set("policy", *policy);
      }
      candidates.push_back(JsonValue(std::move(c)));
    }
  }
  o.set("actionCandidates", JsonValue(std::move(candidates)));
  return JsonValue(std::move(o));
}

JsonValue compact_page_regions_payload(const JsonValue& data) {
  JsonObject o = compact_object();
  copy_json_fields(data, o, kRegionsFields);
  o.set("regions", projected_list(array(data, "regions"), kRegionFields));
  // "entities" is set only when it is an array; "focusSets" is then copied unchanged.
  if (const JsonArray* entities = array(data, "entities")) o.set("entities", projected_list(entities, kEntityFields));
  copy_json_fields(data, o, kFocusSetsField);
  return JsonValue(std::move(o));
}

JsonValue compact_batch_payload(const JsonValue& data) {
  JsonObject o = compact_object();
  copy_json_fields(data, o, kBatchFields);
  o.set("steps", projected_list(array(data, "steps"), kStepFields));
  return JsonValue(std::move(o));
}

std::string concise_payload_summary(const JsonValue& payload) {
  std::vector<std::string> parts;
  // "status" takes precedence; "ok" is reported only when there is no string status and it is a
  // boolean.
  if (const auto status = str(payload, "status")) {
    parts.push_back("status=" + std::string(*status));
  } else if (const JsonValue* ok = member(payload, "ok"); ok && ok->is_bool()) {
    parts.push_back(ok->as_bool() ? "ok=true" : "ok=false");
  }
  if (const auto v = str(payload, "sessionId")) parts.push_back("session=" + std::string(*v));
  if (const auto v = str(payload, "actionId")) parts.push_back("action=" + std::string(*v));
  if (const auto v = str(payload, "stopReason")) parts.push_back("stop=" + std::string(*v));
  if (const auto v = str(payload, "format")) parts.push_back("format=" + std::string(*v));
  if (const auto n = count(payload, "count")) parts.push_back("count=" + std::to_string(*n));
  if (const JsonArray* chunks = array(payload, "chunks")) parts.push_back("chunks=" + std::to_string(chunks->size()));
  if (const JsonArray* actions = array(payload, "actionCandidates"))
    parts.push_back("actions=" + std::to_string(actions->size()));
  // The result is the error code when it is a string, else the error itself when that is a string,
  // else "unknown". For example, {"code":7} and null both give "unknown".
  if (const JsonValue* error = member(payload, "error")) {
    const JsonValue* code = string_at(payload, {"error", "code"});
    const std::string_view text = code                 ? std::string_view(code->as_string())
                                  : error->is_string() ? std::string_view(error->as_string())
                                                       : std::string_view("unknown");
    parts.push_back("error=" + std::string(text));
  }
  std::string out;
  // With no recognised members the fixed sentence is used, so an array payload still gets text.
  if (parts.empty()) {
    out = "Tarmel returned structured data.";
  } else {
    out = "Tarmel result:";
    for (const std::string& p : parts) out += " " + p;
    out += ".";
  }
  // A present recovery hint shadows the top-level one even when it is not a string. Then no Next
  // is written and the structuredContent pointer may appear instead.
  const JsonValue* next = json_at(payload, {"recovery", "nextAction"});
  if (!next) next = member(payload, "nextAction");
  if (next && next->is_string()) {
    out += " Next: ";
    out += next->as_string();
  } else if (const auto policy = str(payload, "payloadPolicy"); policy && *policy == "compact") {
    out += " Details are in structuredContent.";
  }
  return out;
}

std::pair<JsonValue, std::string> mcp_payload_for_bridge_response_with_detail(const LocalBridgeRequest& request,
                                                                              JsonValue data, ResponseDetail detail) {
  const bool read_like = std::holds_alternative<LocalBridgeRequest::Read>(request.kind) ||
                         std::holds_alternative<LocalBridgeRequest::Scroll>(request.kind);
  const std::optional<ReadFormat> format = read_format_of(request);
  // A read or scroll with a format is shaped here and never reaches the detail check, so json
  // returns the data unchanged even under compact detail.
  if (read_like && format) {
    switch (*format) {
      case ReadFormat::Json: {
        std::string text = concise_payload_summary(data);
        return {std::move(data), std::move(text)};
      }
      case ReadFormat::Text: {
        JsonValue payload = compact_read_payload(data, false);
        // The page text becomes the result text verbatim. Without a string text, the summary of
        // the compact payload is used, which then reports format=text and the pointer.
        if (const auto text = str(data, "text")) return {std::move(payload), std::string(*text)};
        std::string text = concise_payload_summary(payload);
        return {std::move(payload), std::move(text)};
      }
      case ReadFormat::Chunks: {
        JsonValue payload = compact_read_payload(data, true);
        std::string text = concise_payload_summary(payload);
        return {std::move(payload), std::move(text)};
      }
    }
  }
  // Only these four request kinds have compact shapes; anything else falls through to the
  // pass-through below.
  if (detail == ResponseDetail::Compact) {
    if (std::holds_alternative<LocalBridgeRequest::GetActionableElements>(request.kind))
      return {compact_action_candidates_payload(data), action_listing(data)};
    if (std::holds_alternative<LocalBridgeRequest::GetPageRegions>(request.kind))
      return {compact_page_regions_payload(data), region_listing(data)};
    if (std::holds_alternative<LocalBridgeRequest::PerformAction>(request.kind) ||
        std::holds_alternative<LocalBridgeRequest::WaitForVisualChange>(request.kind))
      return {compact_action_result_payload(data), action_result_text(data)};
    if (std::holds_alternative<LocalBridgeRequest::Batch>(request.kind))
      return {compact_batch_payload(data), batch_listing(data)};
  }
  // Full detail, reads and scrolls without a format, and every other kind return the data
  // unchanged.
  std::string text = concise_payload_summary(data);
  return {std::move(data), std::move(text)};
}

}  // namespace tarmel::mcp

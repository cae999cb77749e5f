// What the bridge host writes as JSON values (command params, batch results, error
// values: keys sorted, unset members left out, never null) and its one reply text.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocol/local.hpp"
#include "protocol/search.hpp"

namespace tarmel::protocol {
namespace {

// Goes through json::to_value before writing, so object keys come out sorted; writing a record
// directly, as the reply test does, keeps its declared order.
template <class T>
std::string value_text(const T& v) {
  return json::to_compact(json::to_value(v));
}

// A record with one member set and the others as they start.
template <class R, class M>
R with(M R::*member, M value) {
  // Value-initialized, so every other member starts unset or zero; used where a record has too
  // many members to list in braces.
  R r{};
  r.*member = std::move(value);
  return r;
}

// All five members set, so each writes a key; the full rows nest this under "operation" with its
// keys sorted as well.
BrowserOperationOptions all_options() {
  return BrowserOperationOptions{"op", "tgt", WindowMode::Foreground, OperationSurface::Borrowed, "idem"};
}

// Each request record with every member set (zero, false and empty ones included),
// and with only what it must hold.
TEST(ParamWriters, SetMembersInKeyOrderUnsetOnesLeftOut) {
  // full_text and least_text are the expected compact texts; record names the row in any failure.
  struct Row {
    const char* record;
    std::string full;
    const char* full_text;
    std::string least;
    const char* least_text;
  };
  using namespace read;
  // Set members are written even at zero, false or empty (ReadRequest writes "screens":0 and
  // "sessionId":""), unset ones vanish, and some members are written always: SearchRequest's
  // query, ActionCandidatesRequest's sessionId and RegionRetrievalRequest's role lists, as [] when
  // empty. Extremes pass exactly: 18446744073709551615, -2147483648 and 4294967295 come out as
  // plain integers. Repeated roles stay, and UnbindTabRequest{"", ""} writes both keys while
  // UnbindTabRequest{} writes none.
  const Row rows[] = {
      {"ReadRequest",
       value_text(ReadRequest{"", 0, 0, false, "", ReadFormat::Chunks, false, BrowserOperationOptions{}}),
       R"({"format":"chunks","incremental":false,"operation":{},"reuseTab":false,"screens":0,"sessionId":"",)"
       R"("timeoutMs":0,"url":""})",
       value_text(ReadRequest{"u", {}, {}, {}, "s", {}, {}, {}}), R"({"sessionId":"s","url":"u"})"},
      {"SearchRequest",
       value_text(SearchRequest{"q", SearchEngine::DuckDuckGo, 3, 4, true, ReadFormat::Json, all_options()}),
       R"({"engine":"duckduckgo","format":"json","operation":{"idempotencyKey":"idem","operationId":"op",)"
       R"("surface":"borrowed","targetId":"tgt","windowMode":"foreground"},"query":"q","reuseTab":true,)"
       R"("screens":3,"timeoutMs":4})",
       value_text(SearchRequest{"", {}, {}, {}, {}, {}, {}}), R"({"query":""})"},
      {"DownloadImagesRequest",
       value_text(DownloadImagesRequest{"u", "/o", 1, false, true, 2, std::vector<std::string>{}, 3, 4, 5, 6, 7,
                                        18446744073709551615u, 8}),
       R"({"formats":[],"includeBackgrounds":true,"max":8,"maxHeight":6,"maxSize":18446744073709551615,)"
       R"("maxWidth":4,"minHeight":5,"minSize":7,"minWidth":3,"outputDir":"/o","reuseTab":false,"screens":1,)"
       R"("timeoutMs":2,"url":"u"})",
       value_text(with(&DownloadImagesRequest::url, std::string("u"))), R"({"url":"u"})"},
      {"CaptureScreenshotRequest",
       value_text(CaptureScreenshotRequest{"u", "s", false, "any/format", true, 0, 9, BrowserOperationOptions{}}),
       R"({"format":"any/format","fullPage":false,"maxScreens":0,"operation":{},"reuseTab":true,"sessionId":"s",)"
       R"("timeoutMs":9,"url":"u"})",
       value_text(CaptureScreenshotRequest{}), "{}"},
      {"ActionCandidatesRequest", value_text(ActionCandidatesRequest{"s"}), R"({"sessionId":"s"})",
       value_text(ActionCandidatesRequest{""}), R"({"sessionId":""})"},
      {"RegionRetrievalRequest", value_text(RegionRetrievalRequest{"s", "", 0, {"main", "main"}, {"nav"}}),
       R"({"excludeRoles":["nav"],"includeRoles":["main","main"],"maxResults":0,"query":"","sessionId":"s"})",
       value_text(RegionRetrievalRequest{"s", {}, {}, {}, {}}),
       R"({"excludeRoles":[],"includeRoles":[],"sessionId":"s"})"},
      {"BrowserActionRequest", value_text(BrowserActionRequest{"s", "a", "", "Enter", 0, "tok", all_options()}),
       R"({"actionId":"a","key":"Enter","operation":{"idempotencyKey":"idem","operationId":"op",)"
       R"("surface":"borrowed","targetId":"tgt","windowMode":"foreground"},"policyConfirmationToken":"tok",)"
       R"("sessionId":"s","timeoutMs":0,"value":""})",
       value_text(BrowserActionRequest{"s", "a", {}, {}, {}, {}, {}}), R"({"actionId":"a","sessionId":"s"})"},
      {"BrowserScrollRequest",
       value_text(BrowserScrollRequest{"s", "m", "r", "t", -2147483648, -400, false, "sc", "f", 0, 4294967295u, "", 1,
                                       2, ReadFormat::Text}),
       R"({"block":"","deltaX":-2147483648,"deltaY":-400,"exact":false,"format":"text","frameId":"f",)"
       R"("maxAttempts":4294967295,"mode":"m","refId":"r","screens":1,"scrollerId":"sc","sessionId":"s",)"
       R"("text":"t","timeoutMs":2,"waitAfterScrollMs":0})",
       value_text(with(&BrowserScrollRequest::session_id, std::string("s"))), R"({"sessionId":"s"})"},
      {"VisualChangeWaitRequest", value_text(VisualChangeWaitRequest{"s", false, "", "/x", 0}),
       R"({"sessionId":"s","text":"","timeoutMs":0,"urlPattern":"/x","visualChange":false})",
       value_text(with(&VisualChangeWaitRequest::session_id, std::string("s"))), R"({"sessionId":"s"})"},
      {"BindTabRequest", value_text(BindTabRequest{"t", 0, 1, 2, ReadFormat::Json}),
       R"({"format":"json","screens":1,"tabId":0,"targetId":"t","timeoutMs":2})", value_text(BindTabRequest{}), "{}"},
      {"UnbindTabRequest", value_text(UnbindTabRequest{"", ""}), R"({"sessionId":"","targetId":""})",
       value_text(UnbindTabRequest{}), "{}"},
      {"BrowserOperationOptions", value_text(all_options()),
       R"({"idempotencyKey":"idem","operationId":"op","surface":"borrowed","targetId":"tgt",)"
       R"("windowMode":"foreground"})",
       value_text(BrowserOperationOptions{{}, {}, WindowMode::Background, OperationSurface::Owned, {}}),
       R"({"surface":"owned","windowMode":"background"})"},
  };
  for (const auto& r : rows) {
    // The record name is streamed into the failure so a mismatch names its row.
    EXPECT_EQ(r.full, r.full_text) << r.record;
    EXPECT_EQ(r.least, r.least_text) << r.record;
  }
}

// ---------------------------------------------------------------- the reply

TEST(LocalReply, AllThreeMembersInOrderWithTheErrorCodeFirst) {
  // Set before alpha, yet the written object lists alpha first.
  json::JsonObject data;
  data.set("zeta", json::JsonValue(1));
  // Numbers keep their form: 1.0 stays 1.0, negative zero keeps its sign and 1e16 is written
  // 1e+16, while the integer 1 has no point.
  data.set("alpha",
           json::JsonValue(json::JsonArray{json::JsonValue(1.0), json::JsonValue(-0.0), json::JsonValue(1e16)}));
  struct Row {
    LocalBridgeResponse response;
    const char* text;
  };
  // The reply is written directly, so its members keep the order ok, data, error, and an unset
  // data or error is written as null, unlike the records above; a default JsonValue and {} both
  // give null. Inside it the error puts code first, escapes the quote and line feed of its message
  // and passes é through.
  const Row rows[] = {
      {{true, json::JsonValue(data), {}}, R"({"ok":true,"data":{"alpha":[1.0,-0.0,1e+16],"zeta":1},"error":null})"},
      {{true, json::JsonValue(), {}}, R"({"ok":true,"data":null,"error":null})"},
      {{true, {}, {}}, R"({"ok":true,"data":null,"error":null})"},
      {{false, {}, BridgeError::invalid_request("bad \"x\"\nline é")},
       R"({"ok":false,"data":null,"error":{"code":"INVALID_REQUEST","message":"bad \"x\"\nline é"}})"},
      {{false, {}, BridgeError::payload_too_large(1048577, 1048576)},
       R"({"ok":false,"data":null,"error":{"code":"PAYLOAD_TOO_LARGE","actual":1048577,"max":1048576}})"},
      {{false, {}, BridgeError::of(BridgeErrorCode::BrowserCommandTimeout)},
       R"({"ok":false,"data":null,"error":{"code":"BROWSER_COMMAND_TIMEOUT"}})"},
      {{false, {}, BridgeError::with_message(BridgeErrorCode::PageReadFailed, "")},
       R"({"ok":false,"data":null,"error":{"code":"PAGE_READ_FAILED","message":""}})"},
      // Written as held: the writer does not judge whether the members agree.
      {{true, json::JsonValue("x"), BridgeError::internal("m")},
       R"({"ok":true,"data":"x","error":{"code":"INTERNAL_ERROR","message":"m"}})"},
  };
  for (const auto& r : rows) EXPECT_EQ(json::to_compact(r.response), r.text);
}

// Through to_value the error's members are sorted, so actual precedes code, unlike the code-first
// order inside the reply.
TEST(LocalReply, ErrorValuesAreSorted) {
  EXPECT_EQ(value_text(BridgeError::payload_too_large(1048577, 1048576)),
            R"({"actual":1048577,"code":"PAYLOAD_TOO_LARGE","max":1048576})");
  EXPECT_EQ(value_text(BridgeError::with_message(BridgeErrorCode::UnbindTabFailed, "m")),
            R"({"code":"UNBIND_TAB_FAILED","message":"m"})");
  EXPECT_EQ(value_text(BridgeError::of(BridgeErrorCode::SensitiveDomainBlocked)),
            R"({"code":"SENSITIVE_DOMAIN_BLOCKED"})");
  // An optional error as a member: null when unset.
  EXPECT_EQ(value_text(std::optional<BridgeError>()), "null");
}

// ---------------------------------------------------------------- batch results

TEST(BatchResultValues, SortedWithNoNullAndEveryList) {
  // Only index, type and status set: the times, timeoutMs and the empty summary list are still
  // written, while id, session, error and data are left out.
  LocalBridgeBatchStepResult minimal;
  minimal.index = 0;
  minimal.type = "read";
  minimal.status = "success";
  EXPECT_EQ(value_text(minimal),
            R"({"elapsedMs":0,"endedAt":0,"index":0,"startedAt":0,"status":"success","summary":[],"timeoutMs":0,)"
            R"("type":"read"})");

  LocalBridgeBatchSessionSummary session{"s1", "main", "https://a.test/", "A"};
  // Copies minimal, so its zero times carry over and only the members set below differ.
  LocalBridgeBatchStepResult failed = minimal;
  failed.index = 1;
  failed.id = "act";
  failed.type = "performAction";
  failed.status = "failed";
  failed.summary = {"one"};
  // A session with only its id writes just sessionId.
  failed.session = LocalBridgeBatchSessionSummary{"s1", {}, {}, {}};
  // Inside a step the error is written in sorted order too: actual, code, max.
  failed.error = BridgeError::payload_too_large(2, 1);
  LocalBridgeBatchStepResult with_data = minimal;
  json::JsonObject data;
  data.set("b", json::JsonValue(2));
  // Set after b, yet a comes first in the text.
  data.set("a", json::JsonValue(json::JsonArray{json::JsonValue("x")}));
  with_data.data = json::JsonValue(std::move(data));

  LocalBridgeBatchResponse response;
  response.schema_version = "tarmel.batch.v1";
  response.status = "failed";
  response.stop_reason = "step_failed";
  response.started_at = 1000;
  response.ended_at = 1500;
  response.elapsed_ms = 500;
  response.timeout_ms = 120000;
  response.stop_on_error = true;
  response.step_count = 2;
  response.completed_step_count = 1;
  response.sessions = {session};
  // Steps keep the order given, with_data then failed: only object keys are sorted, never array
  // items.
  response.steps = {with_data, failed};

  // Without a workflow summary there is no such key at all.
  const std::string head =
      R"({"completedStepCount":1,"elapsedMs":500,"endedAt":1500,"schemaVersion":"tarmel.batch.v1",)"
      R"("sessions":[{"label":"main","sessionId":"s1","title":"A","url":"https://a.test/"}],)"
      R"("startedAt":1000,"status":"failed","stepCount":2,"steps":[)"
      R"({"data":{"a":["x"],"b":2},"elapsedMs":0,"endedAt":0,"index":0,"startedAt":0,)"
      R"("status":"success","summary":[],"timeoutMs":0,"type":"read"},)"
      R"({"elapsedMs":0,"endedAt":0,"error":{"actual":2,"code":"PAYLOAD_TOO_LARGE","max":1},)"
      R"("id":"act","index":1,"session":{"sessionId":"s1"},"startedAt":0,"status":"failed",)"
      R"("summary":["one"],"timeoutMs":0,"type":"performAction"}],"stopOnError":true,)"
      R"("stopReason":"step_failed","summary":[],"timeoutMs":120000)";
  // The response's own summary, never set here, is still written as [].
  EXPECT_EQ(value_text(response), head + "}");

  LocalBridgeWorkflowSummary summary;
  summary.schema_version = "tarmel.workflow_summary.v1";
  summary.status = "failed";
  summary.stop_reason = "step_failed";
  summary.step_count = 2;
  summary.completed_step_count = 1;
  // The unset second member is left out of failedStep, which writes errorCode, index and type.
  summary.failed_step = LocalBridgeWorkflowFailedStep{1, {}, "performAction", "PAYLOAD_TOO_LARGE"};
  summary.final_session = session;
  summary.next_action = "Inspect the final step data and decide the next workflow step.";
  response.workflow_summary = summary;
  const std::string text = value_text(response);
  // workflowSummary sorts after every other key, so the text is head with one more member before
  // the closing brace.
  EXPECT_EQ(text, head + R"(,"workflowSummary":{"completedStepCount":1,"failedStep":{"errorCode":"PAYLOAD_TOO_LARGE",)"
                         R"("index":1,"type":"performAction"},"finalSession":{"label":"main","sessionId":"s1",)"
                         R"("title":"A","url":"https://a.test/"},"nextAction":"Inspect the final step data and )"
                         R"(decide the next workflow step.","schemaVersion":"tarmel.workflow_summary.v1",)"
                         R"("status":"failed","stepCount":2,"stopReason":"step_failed"}})");
  // Every unset member of the batch records is omitted rather than written as null.
  EXPECT_EQ(text.find("null"), std::string::npos);
}

}  // namespace
}  // namespace tarmel::protocol

/*
 * Checks the shaping of tool results by feeding parsed JSON through
 * mcp_payload_for_bridge_response_with_detail and comparing serialized payloads and texts. Each
 * test covers one request kind: reads by format, action candidates, page regions, action results
 * and batches. Each also checks a pass-through case under full detail or for other kinds. A table
 * of cases checks concise_payload_summary directly, including wrongly typed members.
 */
#include "mcp-server/tools/payload.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp-server/tools/test_values.hpp"

namespace tarmel::mcp {
namespace {

using test_values::parse;
using test_values::compact;
using test_values::request_of;
using json::JsonValue;
using protocol::LocalBridgeRequest;
using protocol::read::ReadFormat;

// Passing nullopt produces a read with no format, which takes the detail-level path instead of the
// format switch.
LocalBridgeRequest read_request(std::optional<ReadFormat> format) {
  protocol::read::ReadRequest r;
  r.url = "https://example.test/";
  r.format = format;
  return LocalBridgeRequest{LocalBridgeRequest::Read{r}};
}

struct Shaped {
  std::string payload;
  std::string text;
};

// Serializes the payload with test_values::compact so it can be compared as a string; the detail
// level defaults to compact.
Shaped shape(const LocalBridgeRequest& request, std::string_view data,
             ResponseDetail detail = ResponseDetail::Compact) {
  auto [payload, text] = mcp_payload_for_bridge_response_with_detail(request, parse(data), detail);
  return {compact(payload), text};
}

TEST(McpPayloads, ReadsByFormat) {
  // Includes "text" and "extra" so the compact shapes can be seen dropping them.
  const std::string data =
      R"({"text":"Hello\n  page","sessionId":"s1","responseId":"r1","canContinue":true,"chunks":[{"id":"c1"}],)"
      R"("references":[1],"stats":null,"extra":1})";

  const Shaped text = shape(read_request(ReadFormat::Text), data);
  EXPECT_EQ(text.text, "Hello\n  page");  // taken whole, not shortened
  EXPECT_EQ(text.payload,
            R"({"canContinue":true,"format":"text","payloadPolicy":"compact","responseId":"r1","sessionId":"s1",)"
            R"("stats":null})");

  // A non-string text cannot become the result text, so the summary of the compact payload is
  // used.
  const Shaped no_text = shape(read_request(ReadFormat::Text), R"({"sessionId":"s1","text":5})");
  EXPECT_EQ(no_text.text, "Tarmel result: session=s1 format=text. Details are in structuredContent.");

  const Shaped chunks = shape(read_request(ReadFormat::Chunks), data);
  EXPECT_EQ(chunks.payload, R"({"canContinue":true,"chunks":[{"id":"c1"}],"format":"chunks","payloadPolicy":"compact",)"
                            R"("references":[1],"responseId":"r1","sessionId":"s1","stats":null})");
  EXPECT_EQ(chunks.text, "Tarmel result: session=s1 format=chunks chunks=1. Details are in structuredContent.");

  // json: the data as it came; the pointer to structuredContent only for its own policy.
  const Shaped json = shape(read_request(ReadFormat::Json), data);
  EXPECT_EQ(json.payload, compact(parse(data)));
  // No pointer to structuredContent here, because data passed through unchanged has no
  // payloadPolicy member.
  EXPECT_EQ(json.text, "Tarmel result: session=s1 chunks=1.");
  EXPECT_EQ(shape(read_request(ReadFormat::Json), R"({"payloadPolicy":"compact"})").text,
            "Tarmel returned structured data. Details are in structuredContent.");
  // json wins over the full policy, which would give the same here anyway.
  EXPECT_EQ(shape(read_request(ReadFormat::Json), data, ResponseDetail::Full).payload, compact(parse(data)));
  // No format: unchanged.
  EXPECT_EQ(shape(read_request(std::nullopt), data).payload, compact(parse(data)));
}

TEST(McpPayloads, OneLineSummary) {
  struct Case {
    const char* payload;
    const char* summary;
  };
  // Numbers such as -1 and 2.0 are not the U64 kind and a numeric status is not a string, so those
  // payloads report nothing; "ok" is ignored whenever a string status exists.
  const Case cases[] = {
      {R"({})", "Tarmel returned structured data."},
      {R"({"ok":false,"count":3})", "Tarmel result: ok=false count=3."},
      {R"({"status":"done","ok":true,"sessionId":"s","actionId":"a","stopReason":"x","format":"f","count":2,)"
       R"("chunks":[1,2],"actionCandidates":[],"error":{"code":"E"}})",
       "Tarmel result: status=done session=s action=a stop=x format=f count=2 chunks=2 actions=0 error=E."},
      {R"({"count":-1,"status":5})", "Tarmel returned structured data."},
      {R"({"count":2.0})", "Tarmel returned structured data."},
      {R"({"error":"boom"})", "Tarmel result: error=boom."},
      {R"({"error":{"code":7}})", "Tarmel result: error=unknown."},
      {R"({"error":null})", "Tarmel result: error=unknown."},
      {R"({"nextAction":"Do it.","payloadPolicy":"compact"})", "Tarmel returned structured data. Next: Do it."},
      {R"({"recovery":{"nextAction":"Recover."},"nextAction":"Not this."})",
       "Tarmel returned structured data. Next: Recover."},
      // A recovery hint that is not text hides the plain one.
      {R"({"recovery":{"nextAction":1},"nextAction":"Not this.","payloadPolicy":"compact"})",
       "Tarmel returned structured data. Details are in structuredContent."},
      {R"([1,2])", "Tarmel returned structured data."},
  };
  // Streaming the input names the failing case.
  for (const Case& c : cases) EXPECT_EQ(concise_payload_summary(parse(c.payload)), c.summary) << c.payload;
}

TEST(McpPayloads, ActionCandidates) {
  std::string candidates;
  // 81 candidates exceed the 80-line cap by one.
  for (int i = 0; i < 81; ++i) {
    if (i) candidates += ",";
    candidates += R"({"id":"a)" + std::to_string(i) + R"(","label":"L"})";
  }
  const auto request = request_of<LocalBridgeRequest::GetActionableElements>();
  const Shaped many = shape(request, R"({"url":"https://u/","actionCandidates":[)" + candidates + "]}");
  auto payload = parse(many.payload);
  // The payload keeps all 81 candidates even though the text stops at 80.
  EXPECT_EQ(payload.find("actionCandidates")->as_array().size(), 81u);
  const std::string_view text = many.text;
  EXPECT_TRUE(text.starts_with("Page: https://u/\nURL: https://u/\n\na0 [click] \"L\"\n")) << text;
  // a79 is the 80th line, followed by the count of the one left out.
  EXPECT_TRUE(text.ends_with("\na79 [click] \"L\"\n(1 more action(s) omitted; request detail=full)")) << text;

  // The three candidates cover an unlabelled one and a non-object (7). High risk with allowed
  // policy is paired with low risk with a policy needing confirmation.
  const Shaped one = shape(request, R"({"label":"Shop","sessionId":"s","count":3,"actionCandidates":[)"
                                    R"({"id":"b1","kind":"fill","label":"  Search\n the   shop ","enabled":false,)"
                                    R"("actionHint":"type","risk":{"level":"high","why":"x"},)"
                                    R"("policy":{"state":"allowed"},"junk":1},)"
                                    R"({"risk":{"level":"low"},"policy":{"state":"needs_confirmation"}},)"
                                    R"(7]})");
  EXPECT_EQ(one.text,
            "Page: Shop\n\n"
            "b1 [fill] \"Search the shop\" disabled hint=type risk=high\n"
            "action [click] \"(unlabelled)\" policy=needs_confirmation\n"
            "action [click] \"(unlabelled)\"");
  // "junk" is dropped, the high risk is kept whole, the allowed policy is dropped, the low risk is
  // dropped, the other policy is kept, and 7 becomes {}.
  EXPECT_EQ(one.payload,
            R"({"actionCandidates":[{"actionHint":"type","enabled":false,"id":"b1","kind":"fill",)"
            R"("label":"  Search\n the   shop ","risk":{"level":"high","why":"x"}},)"
            R"({"policy":{"state":"needs_confirmation"}},{}],"count":3,"label":"Shop","payloadPolicy":"compact",)"
            R"("sessionId":"s"})");

  EXPECT_EQ(shape(request, R"({"actionCandidates":[]})").text, "Page: (unknown)\n\n(no visible actions)");
  // Non-object data still yields an empty actionCandidates array.
  EXPECT_EQ(shape(request, R"("not an object")").payload, R"({"actionCandidates":[],"payloadPolicy":"compact"})");
  // The full policy gives the data as it is.
  EXPECT_EQ(shape(request, R"({"actionCandidates":[{"id":"x","junk":1}]})", ResponseDetail::Full).payload,
            R"({"actionCandidates":[{"id":"x","junk":1}]})");
}

TEST(McpPayloads, PageRegions) {
  const auto request = request_of<LocalBridgeRequest::GetPageRegions>();
  // The numeric diagnostic 3 is skipped in the text; no diagnostics appear in the payload.
  const Shaped empty = shape(request, R"({"count":0,"url":"https://u/","regions":[],)"
                                      R"("retrievalDiagnostics":{"diagnostics":["no index",3,"try later"]}})");
  EXPECT_EQ(empty.text, "Regions: 0\nURL: https://u/\n\n- no index\n- try later");
  EXPECT_EQ(empty.payload, R"({"count":0,"payloadPolicy":"compact","regions":[],"url":"https://u/"})");

  std::string regions;
  // 41 regions plus the table region make 42, so 2 are left out of the 40 text lines.
  for (int i = 0; i < 41; ++i) regions += R"({"id":"r)" + std::to_string(i) + R"(","text":"t"},)";
  const Shaped many = shape(request, R"({"regions":[)" + regions +
                                         R"({"kind":"table","role":"main","summary":"S","text":"T","x":1}],)"
                                         R"("entities":[{"id":"e","type":"price","junk":2}],"focusSets":[1],)"
                                         R"("retrievalDiagnostics":{"diagnostics":["hidden"]}})");
  // With no count member the unavailable line is printed, and regions without a kind show "chunk";
  // "hidden" is not printed because regions exist.
  EXPECT_TRUE(std::string_view(many.text).starts_with(
      "Regions: (unavailable \u2014 payload carried no count field)\n\nr0 [chunk] t\n"))
      << many.text;
  EXPECT_TRUE(std::string_view(many.text).ends_with(
      "r39 [chunk] t\n(2 more region(s) omitted from text; use structuredContent or detail=full)"))
      << many.text;
  auto payload = parse(many.payload);
  const auto& list = payload.find("regions")->as_array();
  ASSERT_EQ(list.size(), 42u);
  // The unlisted member "x" is dropped from the projected region.
  EXPECT_EQ(compact(list[41]), R"({"kind":"table","role":"main","summary":"S","text":"T"})");
  EXPECT_EQ(compact(*payload.find("entities")), R"([{"id":"e","type":"price"}])");
  EXPECT_EQ(compact(*payload.find("focusSets")), "[1]");

  // The summary is chosen when present, and counts only as text.
  EXPECT_EQ(shape(request, R"({"count":1,"regions":[{"id":"g","role":"nav","summary":5,"text":"T"}]})").text,
            "Regions: 1\n\ng [chunk role=nav] ");
}

// PerformAction and WaitForVisualChange share one shape and must give identical results.
TEST(McpPayloads, ActionResults) {
  const std::string data =
      R"({"status":"success","sessionId":"s","actionId":"a","kind":"click","elapsedMs":5,"junk":1,)"
      R"("diff":{"changed":true,"counts":{"x":1},"detail":[1]},"screenshotDiff":{"status":"same","raw":1},)"
      R"("read":{"text":"After the click","sessionId":"s","responseId":"r2"}})";
  for (const auto& request :
       {request_of<LocalBridgeRequest::PerformAction>(), request_of<LocalBridgeRequest::WaitForVisualChange>()}) {
    const Shaped s = shape(request, data);
    // "junk", the diff's "detail", the screenshot diff's "raw" and the read's "text" are all
    // absent.
    EXPECT_EQ(s.payload,
              R"({"actionId":"a","diff":{"changed":true,"counts":{"x":1}},"elapsedMs":5,"kind":"click",)"
              R"("payloadPolicy":"compact","read":{"format":"text","payloadPolicy":"compact","responseId":"r2",)"
              R"("sessionId":"s"},"screenshotDiff":{"status":"same"},"sessionId":"s","status":"success"})");
    EXPECT_EQ(s.text, "Tarmel result: status=success session=s action=a.\n\nAfter the click");
  }
}

TEST(McpPayloads, Batches) {
  const auto request = request_of<LocalBridgeRequest::Batch>();
  std::string summary;
  // Ten summary entries where entry 1 is the number 3, to exercise skipping within the 8-slot cap.
  for (int i = 0; i < 10; ++i)
    summary += (i ? "," : "") + std::string(i == 1 ? "3" : "\"line  " + std::to_string(i) + "\"");
  const std::string data =
      R"({"schemaVersion":"v","status":"failed","stopReason":"step_failed","elapsedMs":12,"stepCount":3,)"
      R"("completedStepCount":2,"summary":[)" +
      summary +
      R"(],"steps":[{"index":0,"id":"open","type":"read",)"
      R"("status":"success","data":{"big":1},"startedAt":1},{"index":1,"type":"performAction","status":"failed",)"
      R"("error":{"code":"BROWSER_ACTION_FAILED","message":"m"}},5],)"
      R"("workflowSummary":{"nextAction":"  Re-read\n the page  "}})";
  const Shaped s = shape(request, data);
  EXPECT_EQ(s.text,
            "Batch: status=failed stop=step_failed steps=2/3 elapsed=12ms\n"
            "0. read id=open status=success\n"
            "1. performAction status=failed\n"
            "0. unknown status=unknown\n"
            "- line 0\n- line 2\n- line 3\n- line 4\n- line 5\n- line 6\n- line 7\n"
            "(2 more summary line(s) omitted; request detail=full)\n"
            "Next: Re-read the page");
  auto payload = parse(s.payload);
  // The step's "data" must not surface at the top level either.
  EXPECT_EQ(payload.find("data"), nullptr);
  const auto& steps = payload.find("steps")->as_array();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(compact(steps[0]), R"({"id":"open","index":0,"status":"success","type":"read"})");
  // The non-object step projects to an empty object.
  EXPECT_EQ(compact(steps[2]), "{}");
  EXPECT_NE(payload.find("workflowSummary"), nullptr);

  EXPECT_EQ(shape(request, "{}").text, "Batch: status=unknown stop=unknown steps=0/0 elapsed=0ms");
  const Shaped full = shape(request, data, ResponseDetail::Full);
  EXPECT_EQ(full.payload, compact(parse(data)));
  // Under full detail the batch gets only the one-line summary, not the listing.
  EXPECT_EQ(full.text, "Tarmel result: status=failed stop=step_failed.");
}

TEST(McpPayloads, OtherKindsPassTheDataThrough) {
  // ListSessions has no compact shape, so even compact detail passes the data through.
  const Shaped s = shape(request_of<LocalBridgeRequest::ListSessions>(), R"({"count":2,"sessions":[1,2]})");
  EXPECT_EQ(s.payload, R"({"count":2,"sessions":[1,2]})");
  EXPECT_EQ(s.text, "Tarmel result: count=2.");
}

}  // namespace
}  // namespace tarmel::mcp

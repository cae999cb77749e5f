/*
 * Exercises the result shaping by comparing compact JSON text produced through the helpers parse,
 * compact and request_of. The tests cover transport errors and the next-action table, then the
 * per-kind status rule with its failure sentences. They also cover how attach_operation_meta
 * merges keys, and the summary text mcp_content uses when no text is given. The expected strings
 * list keys alphabetically, whatever order they were set in.
 */
#include "mcp-server/tools/shaping.hpp"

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
using protocol::BridgeError;
using protocol::BridgeErrorCode;
using protocol::LocalBridgeRequest;
using protocol::LocalBridgeResponse;

// Builds an ok reply. With nullopt the data member stays empty, so shape_bridge_reply works on a
// default JsonValue.
LocalBridgeResponse ok_reply(std::optional<std::string_view> data) {
  LocalBridgeResponse r;
  r.ok = true;
  if (data) r.data = parse(*data);
  return r;
}

TEST(McpShaping, ErrorReplies) {
  LocalBridgeResponse bare;  // ok false, no error
  const JsonValue result =
      shape_bridge_reply(request_of<LocalBridgeRequest::ListSessions>(), bare, ResponseDetail::Compact);
  EXPECT_EQ(compact(result),
            R"({"content":[{"text":"Tarmel bridge error: internal error: bridge returned an error without details",)"
            R"("type":"text"}],"isError":true,"structuredContent":{"error":{"code":"INTERNAL_ERROR",)"
            R"("message":"bridge returned an error without details"},)"
            R"("nextAction":"Check bridge logs with `tarmel-web doctor`."}})");

  LocalBridgeResponse too_large;
  too_large.error = BridgeError::payload_too_large(2000000, 1048576);
  // The data is set only to show it is dropped: structuredContent holds just the error and
  // nextAction.
  too_large.data = parse(R"({"ignored":true})");
  EXPECT_EQ(compact(shape_bridge_reply(request_of<LocalBridgeRequest::ListTabs>(), too_large, ResponseDetail::Full)),
            R"({"content":[{"text":"Tarmel bridge error: payload too large: 2000000 bytes exceeds 1048576 byte cap",)"
            R"("type":"text"}],"isError":true,"structuredContent":{"error":{"actual":2000000,"code":)"
            R"("PAYLOAD_TOO_LARGE","max":1048576},"nextAction":"Reduce screens, image limits, or batch size; a )"
            R"(native messaging payload exceeded Chrome's 1 MiB frame cap."}})");

  // One next action per code, in the order of the codes.
  for (std::size_t i = 0; i < protocol::kBridgeErrorCodeCount; ++i)
    EXPECT_FALSE(bridge_error_next_action(static_cast<BridgeErrorCode>(i)).empty()) << i;
  // Pins the first and a later table entry, so a shift in the order of kNextActions fails here.
  EXPECT_EQ(bridge_error_next_action(BridgeErrorCode::BridgeNotConnected),
            "Start or reinstall the local Tarmel bridge.");
  EXPECT_EQ(bridge_error_next_action(BridgeErrorCode::Unauthenticated),
            "Refresh the registry: run `tarmel-web doctor --clean-stale` to drop stale entries, or restart the "
            "browser extension to issue a new auth token.");
}

TEST(McpShaping, StatusRule) {
  struct Case {
    LocalBridgeRequest request;
    std::optional<std::string_view> data;
    bool error;
    const char* text;
  };
  // Each case gives a kind, optional data, the expected isError flag and, when not null, the exact
  // first content text. Cases with null text check only the flag.
  const Case cases[] = {
      {request_of<LocalBridgeRequest::PerformAction>(), std::nullopt, true, "Tarmel browser action reported failed."},
      {request_of<LocalBridgeRequest::PerformAction>(), R"({"status":"success","sessionId":"s"})", false,
       "Tarmel result: status=success session=s."},
      {request_of<LocalBridgeRequest::WaitForVisualChange>(), R"({"status":"timeout","stop_reason":"no_change"})", true,
       "Tarmel visual wait reported timeout: stopReason=no_change."},
      {request_of<LocalBridgeRequest::GetActionableElements>(), R"({"status":"partial"})", true,
       "Tarmel bridge command reported partial."},
      {request_of<LocalBridgeRequest::GetActionableElements>(), R"({"status":7})", false, nullptr},
      {request_of<LocalBridgeRequest::ListTabs>(), R"("a text")", false, nullptr},
      {request_of<LocalBridgeRequest::Batch>(),
       R"({"status":"failed","stopReason":"step_failed","workflowSummary":{"failedStep":)"
       R"({"index":2,"type":"performAction","errorCode":"BROWSER_ACTION_FAILED"}}})",
       true,
       "Tarmel batch workflow reported failed: stopReason=step_failed. failedStep: index=2, type=performAction, "
       "errorCode=BROWSER_ACTION_FAILED."},
      {request_of<LocalBridgeRequest::Batch>(),
       R"({"status":"failed","recovery":{"nextAction":"Retry."},"workflowSummary":{"nextAction":"No.",)"
       R"("failedStep":{"index":-1,"id":"s2","type":3}}})",
       true, "Tarmel batch workflow reported failed. nextAction: Retry. failedStep: id=s2."},
      {request_of<LocalBridgeRequest::Batch>(),
       R"({"status":"failed","stopReason":"timeout","workflowSummary":{"nextAction":"Fewer steps.",)"
       R"("failedStep":{}}})",
       true, "Tarmel batch workflow reported failed: stopReason=timeout. nextAction: Fewer steps."},
      // A batch that does not say how it went did not succeed.
      {request_of<LocalBridgeRequest::Batch>(), R"({"steps":[]})", true, "Tarmel batch workflow reported failed."},
      // A next action that is there but not text ends the search.
      {request_of<LocalBridgeRequest::PerformAction>(),
       R"({"status":"failed","recovery":{"nextAction":1},"nextAction":"Ignored."})", true,
       "Tarmel browser action reported failed."},
  };
  for (const Case& c : cases) {
    const JsonValue result = shape_bridge_reply(c.request, ok_reply(c.data), ResponseDetail::Compact);
    // The data or "none" is streamed into the message, so a failing case can be identified.
    EXPECT_EQ(result.find("isError")->as_bool(), c.error) << (c.data ? *c.data : "none");
    if (c.text) {
      EXPECT_EQ(result.find("content")->as_array()[0].find("text")->as_string(), c.text) << (c.data ? *c.data : "none");
    }
  }
  // A failure keeps the payload a success would have carried.
  const JsonValue failed = shape_bridge_reply(request_of<LocalBridgeRequest::PerformAction>(), ok_reply(std::nullopt),
                                              ResponseDetail::Compact);
  // With no data and a failing status, the payload is still what
  // mcp_payload_for_bridge_response_with_detail built for Compact detail.
  EXPECT_EQ(compact(*failed.find("structuredContent")), R"({"payloadPolicy":"compact"})");
}

// Each structured payload is wrapped by mcp_content and then passed through attach_operation_meta
// with the id "op". The case list covers plain objects, each error-code branch, keys already
// present, and non-object payloads that must come back unchanged.
TEST(McpShaping, OperationMetadata) {
  struct Case {
    const char* structured;
    const char* with_meta;
  };
  const Case cases[] = {
      {R"({"x":1})", R"({"dispatched":true,"operationId":"op","settled":true,"x":1})"},
      {R"({"error":{"code":"COMMAND_RESULT_UNKNOWN"}})",
       R"({"dispatched":true,"error":{"code":"COMMAND_RESULT_UNKNOWN"},"operationId":"op","settled":false})"},
      // The host had written the command when its wait ran out.
      {R"({"error":{"code":"BROWSER_COMMAND_TIMEOUT"}})",
       R"({"dispatched":true,"error":{"code":"BROWSER_COMMAND_TIMEOUT"},"operationId":"op","settled":false})"},
      {R"({"error":{"code":"PAGE_READ_FAILED"}})",
       R"({"dispatched":false,"error":{"code":"PAGE_READ_FAILED"},"operationId":"op","settled":false})"},
      {R"({"error":{"code":""}})", R"({"dispatched":false,"error":{"code":""},"operationId":"op","settled":false})"},
      {R"({"error":{"code":5}})", R"({"dispatched":true,"error":{"code":5},"operationId":"op","settled":true})"},
      {R"({"operationId":"mine","dispatched":"kept","operationWindow":{"windowMode":"foreground","windowRole":1}})",
       R"({"dispatched":"kept","operationId":"mine","operationWindow":{"windowMode":"foreground","windowRole":1},)"
       R"("settled":true,"windowMode":"foreground"})"},
      {"null", "null"},
      {"[1]", "[1]"},
  };
  for (const Case& c : cases) {
    JsonValue result = mcp_content(parse(c.structured), "t", false);
    result = attach_operation_meta(std::move(result), "op");
    EXPECT_EQ(compact(*result.find("structuredContent")), c.with_meta) << c.structured;
  }
}

// Without a text, the content comes from concise_payload_summary of the payload, as the expected
// session summary shows.
TEST(McpShaping, ToolResultRecord) {
  EXPECT_EQ(compact(mcp_content(parse(R"({"payloadPolicy":"compact","sessionId":"s"})"), std::nullopt, false)),
            R"({"content":[{"text":"Tarmel result: session=s. Details are in structuredContent.","type":"text"}],)"
            R"("isError":false,"structuredContent":{"payloadPolicy":"compact","sessionId":"s"}})");
}

}  // namespace
}  // namespace tarmel::mcp

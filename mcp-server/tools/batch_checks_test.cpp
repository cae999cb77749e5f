/*
 * Runs the batch reference checks and the limit clamping on steps parsed the way the run-batch
 * tool parses them: each JSON steps array is wrapped as the `steps` member, read into
 * RunBatchArgs, and the resulting steps go to validate_batch_dynamic_refs or
 * clamp_batch_steps_for_mcp. The reference table pairs each batch with either "ok" or the exact
 * message of the first bad reference. This pins the message text, the step label (`#<position>` or
 * the id) and the order of the walk. The limits test compares each clamped step's compact JSON
 * against an expected string; steps the clamp must not touch are compared with a copy taken before
 * clamping.
 */
#include "mcp-server/tools/batch_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "mcp-server/front/args.hpp"

namespace tarmel::mcp {
namespace {

// A failed parse is reported as a test failure and gives an empty step list, so the calling test
// goes on and fails on its own comparison instead of crashing.
std::vector<protocol::LocalBridgeBatchStep> steps(std::string_view steps_json) {
  auto v = json::parse(R"({"steps":)" + std::string(steps_json) + "}");
  EXPECT_TRUE(v.ok()) << steps_json;
  // When the JSON does not parse, a default JsonValue is passed on so the function can still
  // return.
  auto args = parse_tool_args<RunBatchArgs>(v.ok() ? std::move(*v) : json::JsonValue());
  EXPECT_TRUE(args.ok()) << steps_json << ": " << (args.ok() ? "" : args.error().message);
  return args.ok() ? std::move(args->steps) : std::vector<protocol::LocalBridgeBatchStep>{};
}

// "ok" or the message of the first bad reference.
std::string check(std::string_view steps_json) {
  // Every failure must carry the invalid-params code -32602 and the fixed next-action text; only
  // the message varies between cases, so only the message is returned to the table.
  auto e = validate_batch_dynamic_refs(steps(steps_json));
  if (!e) return "ok";
  EXPECT_EQ(e->code, "INVALID_PARAMS");
  EXPECT_EQ(e->rpc_code, -32602);
  EXPECT_EQ(e->next_action, "Fix the tool arguments according to the tool input schema.");
  return e->message;
}

// The shared ending of every message for a reference to a step that does not come before the one
// holding it.
constexpr std::string_view kNotEarlier =
    "points to a step that is not an earlier step; reference an earlier step by its `id` or positional index and "
    "place the producing step before this one";

// The id is inserted right after the opening brace: for example, read_step("a", "open") gives
// {"id":"open","type":"read","params":{"url":"a"}}.
std::string read_step(std::string_view url, std::string_view id = "") {
  std::string s = R"({"type":"read","params":{"url":")" + std::string(url) + R"("}})";
  if (!id.empty()) s.insert(1, R"("id":")" + std::string(id) + R"(",)");
  return s;
}

TEST(McpBatchChecks, References) {
  struct Case {
    std::string steps;
    std::string message;
  };
  const std::string ok = "ok";
  // A step that refers to its own position or id fails the same way as one that refers to a later
  // or absent step, as `$steps.0` in step #0 and `$steps.open` in step open show; a step with an
  // id is labelled by that id in the message.
  const Case cases[] = {
      {"[" + read_step("a") + "," + read_step("$steps.0.data.url") + "]", ok},
      {"[" + read_step("$steps.0.data.url") + "]",
       "step #0: invalid batch reference `$steps.0.data.url`: " + std::string(kNotEarlier)},
      {"[" + read_step("a", "open") + "," + read_step("x") + "," + read_step("$steps.open.sessionId") + "]", ok},
      {"[" + read_step("$steps.open.sessionId", "open") + "]",
       "step open: invalid batch reference `$steps.open.sessionId`: " + std::string(kNotEarlier)},
      {"[" + read_step("a") + "," + read_step("$steps.0") + "]",
       "step #1: invalid batch reference `$steps.0`: expected `$steps.<step-id>.<path>` (missing the .<path> "
       "segment)"},
      {"[" + read_step("a") + "," + read_step("$steps..url") + "]",
       "step #1: invalid batch reference `$steps..url`: step id and path must both be non-empty"},
      {"[" + read_step("a") + "," + read_step("$steps.0.") + "]",
       "step #1: invalid batch reference `$steps.0.`: step id and path must both be non-empty"},
      {"[" + read_step("a", "s1") + "," + read_step("$actions.s1.nav") + "]",
       "step #1: invalid batch reference `$actions.s1.nav`: expected `$actions.<step-id>.<label>.<field>` "
       "(missing the .<field>)"},
      {"[" + read_step("a", "s1") + "," + read_step("$actions.s1.nav.main.href") + "]", ok},
      {"[" + read_step("a", "s1") + "," + read_step("$actions.s1..href") + "]",
       "step #1: invalid batch reference `$actions.s1..href`: step id, label, and field must all be non-empty"},
      {"[" + read_step("$actions.") + "]",
       "step #0: invalid batch reference `$actions.`: expected `$actions.<step-id>.<label>.<field>` (missing the "
       ".<label>.<field>)"},
      {"[" + read_step("a") + "," + read_step("$actions.9.nav.href") + "]",
       "step #1: invalid batch reference `$actions.9.nav.href`: " + std::string(kNotEarlier)},
      // Plain strings: the prefix words without their dot.
      {"[" + read_step("$steps") + "," + read_step("$actionsX.y") + "]", ok},
      // Keys are never references; values nested in arrays are.
      {R"([{"type":"getPageRegions","params":{"sessionId":"s","includeRoles":["main","$steps.4.role"]}}])",
       "step #0: invalid batch reference `$steps.4.role`: " + std::string(kNotEarlier)},
      {R"([{"type":"closeSession","sessionId":"$steps.0.sessionId"}])",
       "step #0: invalid batch reference `$steps.0.sessionId`: " + std::string(kNotEarlier)},
      // Within a step the members are walked in key order: sessionId before value.
      {R"([{"type":"performAction","params":{"value":"$steps.x.v","sessionId":"$steps.y.s","actionId":"a"}}])",
       "step #0: invalid batch reference `$steps.y.s`: " + std::string(kNotEarlier)},
  };
  // Streaming the batch shows which case failed, since the messages are much alike.
  for (const Case& c : cases) EXPECT_EQ(check(c.steps), c.message) << c.steps;
}

TEST(McpBatchChecks, KeysAreNotReferences) {
  // The known set is empty, yet nothing is reported, because the only reference-shaped string is a
  // key.
  auto e = collect_and_check_refs(*json::parse(R"({"$steps.9.x":"plain"})"), {}, "#0");
  EXPECT_FALSE(e.has_value());
}

TEST(McpBatchChecks, StepLimits) {
  auto s =
      steps(R"([{"type":"read","params":{"url":"u","screens":0}},{"type":"read","params":{"url":"u","screens":50,)"
            R"("timeoutMs":999999}},{"type":"search","params":{"query":"q","timeoutMs":0}},)"
            R"({"type":"downloadImages","params":{"url":"u"}},)"
            R"({"type":"downloadImages","params":{"url":"u","screens":99,"maxSize":0,"max":1000,"timeoutMs":200000}},)"
            R"({"type":"captureScreenshot","params":{"sessionId":"s"}},)"
            R"({"type":"performAction","params":{"sessionId":"s","actionId":"a"}},)"
            R"({"type":"scroll","params":{"sessionId":"s","screens":11}},)"
            R"({"type":"waitForVisualChange","params":{"sessionId":"s","timeoutMs":120001}},)"
            R"({"type":"getActionableElements","params":{"sessionId":"s"}},)"
            R"({"type":"getPageRegions","params":{"sessionId":"s","maxResults":9999}},)"
            R"({"type":"listSessions"},{"type":"closeSession","sessionId":"s"}])");
  // The copy is taken before clamping so that the last four steps, getPageRegions with maxResults
  // 9999 among them, can be checked as passing through unchanged.
  const auto before = s;
  clamp_batch_steps_for_mcp(s);
  std::vector<std::string> sent;
  for (const auto& step : s) sent.push_back(json::to_compact(step));
  // Read screens 0 rise to 1 and 50 fall to 10, while downloadImages allows up to 20 (99 gives
  // 20). Timeouts default to 60000 for read, performAction and scroll, and to 90000 for
  // downloadImages and captureScreenshot. They are capped at 120000, or at 180000 for
  // downloadImages. A search timeout of 0 rises to 1. For downloadImages, maxSize 0 rises to 1 and
  // max 1000 falls to 100, with defaults of 20000000 and 50. Fields come out in one fixed order
  // regardless of input order.
  const std::vector<std::string> want = {
      R"({"type":"read","params":{"url":"u","screens":1,"timeoutMs":60000}})",
      R"({"type":"read","params":{"url":"u","screens":10,"timeoutMs":120000}})",
      R"({"type":"search","params":{"query":"q","screens":1,"timeoutMs":1}})",
      R"({"type":"downloadImages","params":{"url":"u","screens":1,"timeoutMs":90000,"maxSize":20000000,"max":50}})",
      R"({"type":"downloadImages","params":{"url":"u","screens":20,"timeoutMs":180000,"maxSize":1,"max":100}})",
      R"({"type":"captureScreenshot","params":{"sessionId":"s","maxScreens":1,"timeoutMs":90000}})",
      R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","timeoutMs":60000}})",
      R"({"type":"scroll","params":{"sessionId":"s","screens":10,"timeoutMs":60000}})",
      R"({"type":"waitForVisualChange","params":{"sessionId":"s","timeoutMs":120000}})",
      json::to_compact(before[9]),
      json::to_compact(before[10]),
      json::to_compact(before[11]),
      json::to_compact(before[12]),
  };
  EXPECT_EQ(sent, want);
}

}  // namespace
}  // namespace tarmel::mcp

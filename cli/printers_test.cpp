/*
 * Tests for the reply printers: the shared error and missing-data rules across every printer, the
 * compact, text, chunks and JSON forms of a read, the text form of each other printer with its
 * caps and optional lines, the judged failures, compact_cli_text, and terminal cleaning through
 * the real binary. Replies are parsed from inline JSON or from fixtures and then changed in place
 * with set and testing::erase_at. ok wraps data as a successful response, and printed pulls out
 * the text or records a failure.
 */
#include "cli/printers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/test_support.hpp"
#include "cli/text.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/text.hpp"
#include "testing/read_model_cases.hpp"

namespace tarmel::cli {
namespace {

using protocol::BridgeError;
using protocol::BridgeErrorCode;
using protocol::LocalBridgeResponse;
using ::testing::HasSubstr;
using ::testing::Not;

// A parse failure is recorded as a test failure, and a null value is returned so the test can run
// on.
json::JsonValue parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().display());
  return v.ok() ? std::move(*v) : json::JsonValue();
}

json::JsonValue fixture(const char* name) {
  return parse(testing::source_file(std::string("testing/fixtures/read_model/") + name));
}

// A successful response: success flag set, the data, and no error.
LocalBridgeResponse ok(json::JsonValue data) { return LocalBridgeResponse{true, std::move(data), std::nullopt}; }

// The path is split at its last slash. Its parent is found through testing::at_path, and the last
// part is set as a key there, so "actionCandidates/0/enabled" sets enabled on the first candidate.
void set(json::JsonValue& root, std::string_view path, json::JsonValue v) {
  const auto slash = path.rfind('/');
  json::JsonValue* parent = slash == std::string_view::npos ? &root : testing::at_path(root, path.substr(0, slash));
  // A failed ASSERT here ends only this helper, not the calling test.
  ASSERT_NE(parent, nullptr) << path;
  parent->set(json::JsonKey(slash == std::string_view::npos ? path : path.substr(slash + 1)), std::move(v));
}

// An empty string stands in for the text when printing failed, and the failure is already
// recorded.
std::string printed(const Outcome<Printout>& p) {
  EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().chain());
  return p.ok() ? p->text : "";
}

// Every printer, as the commands call it with the text or json form.
using Printer = Outcome<Printout> (*)(LocalBridgeResponse, std::string_view);
// name labels assertion messages; missing is the data-missing text each printer is expected to
// report.
struct Named {
  const char* name;
  Printer print;
  const char* missing;
};
// The read and session printers take different arguments, so lambdas fit them to the common
// pointer type. The read printer is used in its compact form, which has the simplest checks.
const Named kPrinters[] = {
    {"read",
     [](LocalBridgeResponse r, std::string_view) {
       return print_read_bridge_response(std::move(r), ReadOutputFormat::Compact);
     },
     "bridge returned no read data"},
    {"batch", print_batch_bridge_response, "bridge returned no batch data"},
    {"wait", print_visual_wait_bridge_response, "bridge returned no visual wait data"},
    {"regions", print_page_regions_bridge_response, "bridge returned no page region data"},
    {"sessions",
     [](LocalBridgeResponse r, std::string_view) { return print_session_list_bridge_response(std::move(r)); },
     "bridge returned no session list data"},
    {"action", print_browser_action_bridge_response, "bridge returned no browser action data"},
    {"candidates", print_action_candidates_bridge_response, "bridge returned no action candidate data"},
};

// An error wins even when usable data is present alongside it.
TEST(Printers, TheReplysErrorWinsThenMissingData) {
  for (const Named& p : kPrinters) {
    LocalBridgeResponse both{false, parse(R"({"text":"x"})"),
                             BridgeError::with_message(BridgeErrorCode::PageReadFailed, "tab crashed")};
    auto e = p.print(std::move(both), "text");
    ASSERT_FALSE(e.ok()) << p.name;
    EXPECT_EQ(e.error(), Failure("page read failed: tab crashed")) << p.name;

    // Absent data and JSON null both count as missing, and the message gains the "internal error:
    // " prefix.
    for (auto data : {std::optional<json::JsonValue>(), std::optional<json::JsonValue>(json::JsonValue())}) {
      auto m = p.print(LocalBridgeResponse{true, data, std::nullopt}, "text");
      ASSERT_FALSE(m.ok()) << p.name;
      EXPECT_EQ(m.error().message, std::string("internal error: ") + p.missing) << p.name;
    }
  }
}

TEST(Printers, DataThatDoesNotFitFailsWithTheReadersMessage) {
  // The reader's own message is passed on as it is.
  auto r = print_page_regions_bridge_response(ok(parse(R"({"sessionId":"s"})")), "text");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "missing field `url`");
  // The format is looked at only once the record has been read.
  auto bad_format = print_page_regions_bridge_response(ok(parse(R"({"sessionId":"s"})")), "yaml");
  EXPECT_EQ(bad_format.error().message, "missing field `url`");
  auto regions = parse(R"({"sessionId":"s","url":"u","title":"t","count":0,"generatedAt":1})");
  auto yaml = print_page_regions_bridge_response(ok(regions), "yaml");
  ASSERT_FALSE(yaml.ok());
  EXPECT_EQ(yaml.error().message, "unsupported format 'yaml', expected text or json");
  // Format names are matched exactly, so capitals are rejected.
  EXPECT_FALSE(print_page_regions_bridge_response(ok(regions), "JSON").ok());
}

TEST(ReadPrinter, CompactProjectsThirteenKeysSorted) {
  // "extra" is not copied, trace's url is lifted out, and the null sessionId is kept.
  auto data = parse(R"({"text":"hi","trace":{"url":"https://a.test/"},"extra":{"x":1},"sessionId":null})");
  EXPECT_EQ(printed(print_read_bridge_response(ok(data), ReadOutputFormat::Compact)),
            R"({"format":"compact","payloadPolicy":"compact","sessionId":null,"text":"hi","url":"https://a.test/"})"
            "\n");
  // Partial data is no obstacle: nothing is read into the record. The json form reads it.
  auto json = print_read_bridge_response(ok(data), ReadOutputFormat::Json);
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().message, "invalid type: null, expected a string");
  // Data that is not an object projects to the two fixed keys only.
  EXPECT_EQ(printed(print_read_bridge_response(ok(parse("[1]")), ReadOutputFormat::Compact)),
            R"({"format":"compact","payloadPolicy":"compact"})"
            "\n");

  auto full = fixture("read_response.json");
  const std::string line = printed(print_read_bridge_response(ok(full), ReadOutputFormat::Compact));
  auto back = parse(line);
  std::vector<std::string> keys;
  for (const auto& m : back.as_object()) keys.emplace_back(m.key.view());
  // Sixteen keys come out; operationWindow is not among them, so a key the data lacks is left out
  // rather than written as null.
  EXPECT_EQ(keys, (std::vector<std::string>{"canContinue", "continuation", "documentVersion", "format", "images",
                                            "notices", "payloadPolicy", "references", "responseId", "sessionId",
                                            "stats", "text", "title", "url", "visualState", "warnings"}));
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  // Nested values are copied unchanged.
  EXPECT_EQ(*back.find("stats"), *full.find("stats"));  // nested values pass untouched
}

TEST(ReadPrinter, TextChunksAndJson) {
  auto full = fixture("read_response.json");
  // The fixture's text holds controls, which the text form does not print.
  const std::string text = platform::terminal_text(full.find("text")->as_string());
  EXPECT_EQ(printed(print_read_bridge_response(ok(full), ReadOutputFormat::Text)), text + "\n");
  set(full, "text", json::JsonValue(""));
  EXPECT_EQ(printed(print_read_bridge_response(ok(full), ReadOutputFormat::Text)), "\n");

  const std::string chunks = printed(print_read_bridge_response(ok(full), ReadOutputFormat::Chunks));
  EXPECT_EQ(chunks.front(), '[');
  // The chunks form is an indented pretty array, not one line.
  EXPECT_THAT(chunks, HasSubstr("\n  {\n    \""));
  set(full, "chunks", json::JsonValue::array());
  EXPECT_EQ(printed(print_read_bridge_response(ok(full), ReadOutputFormat::Chunks)), "[]\n");

  // json keeps only the keys the record knows.
  set(full, "addedByTheExtension", json::JsonValue(true));
  const std::string pretty = printed(print_read_bridge_response(ok(full), ReadOutputFormat::Json));
  EXPECT_THAT(pretty, Not(HasSubstr("addedByTheExtension")));
  // The JSON form follows the record's field order, which starts with responseId.
  EXPECT_THAT(pretty, HasSubstr("{\n  \"responseId\": "));
}

// Eleven summary lines, a partial status with a workflow summary, one failed step with an error,
// and one step without an id.
json::JsonValue batch_reply() {
  return parse(R"({"schemaVersion":"tarmel.batch.v1","status":"partial","stopReason":"step_failed","startedAt":1,
    "endedAt":2,"elapsedMs":812,"timeoutMs":120000,"stopOnError":false,"stepCount":3,"completedStepCount":2,
    "summary":["one","two  lines\nhere","3","4","5","6","7","8","9","10","11"],
    "workflowSummary":{"schemaVersion":"tarmel.workflow_summary.v1","status":"partial","stopReason":"step_failed",
      "stepCount":3,"completedStepCount":2,"finalUrl":"https://a.test/x y","finalTitle":"  The   title ",
      "nextAction":"Retry the read."},
    "steps":[{"index":0,"id":"r1","type":"read","status":"success","startedAt":1,"endedAt":2,"elapsedMs":500,"timeoutMs":60000},
      {"index":1,"type":"performAction","status":"failed","startedAt":1,"endedAt":2,"elapsedMs":300,"timeoutMs":60000,
       "error":{"code":"BROWSER_ACTION_FAILED","message":"no such action"}},
      {"index":2,"type":"listSessions","status":"success","startedAt":1,"endedAt":2,"elapsedMs":12,"timeoutMs":10000}]})");
}

TEST(BatchPrinter, TextForm) {
  auto p = print_batch_bridge_response(ok(batch_reply()), "text");
  // Eight summary lines are shown with white space collapsed, then a count of the three that were
  // left out; the title is trimmed and collapsed.
  EXPECT_EQ(printed(p),
            "Batch: status=partial stop=step_failed steps=2/3 elapsed=812ms\n"
            "0. read id=r1 status=success elapsed=500ms\n"
            "1. performAction status=failed elapsed=300ms error=browser action failed: no such action\n"
            "2. listSessions status=success elapsed=12ms\n"
            "- one\n- two lines here\n- 3\n- 4\n- 5\n- 6\n- 7\n- 8\n"
            "(3 more summary line(s) omitted; use --format json)\n"
            "URL: https://a.test/x y\n"
            "Title: The title\n"
            "Next: Retry the read.\n");
  EXPECT_EQ(p->reported_failure, "batch did not succeed: status=partial stop=step_failed");
}

TEST(BatchPrinter, SuccessReportsNoFailure) {
  auto reply = batch_reply();
  set(reply, "workflowSummary/status", json::JsonValue("success"));
  auto p = print_batch_bridge_response(ok(reply), "json");
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(p->reported_failure.has_value());
  EXPECT_THAT(p->text, HasSubstr("\"schemaVersion\": \"tarmel.batch.v1\""));
  // Without a workflow summary the batch's own status decides.
  ASSERT_TRUE(testing::erase_at(reply, "workflowSummary"));
  EXPECT_EQ(print_batch_bridge_response(ok(reply), "text")->reported_failure,
            "batch did not succeed: status=partial stop=step_failed");
}

TEST(WaitPrinter, RecoveryWinsAndTheReadFollows) {
  auto w = fixture("visual_change_wait_response.json");
  // The fixture has a recovery hint and an embedded read: the hint's next action is printed, then
  // a blank line and the cleaned read text.
  auto p = print_visual_wait_bridge_response(ok(w), "text");
  const std::string recovery(testing::at_path(w, "recovery/nextAction")->as_string());
  const std::string read_text = platform::terminal_text(testing::at_path(w, "read/text")->as_string());
  EXPECT_EQ(printed(p), "Wait: status=timeout stop=" + std::string(w.find("stopReason")->as_string()) +
                            " session=" + std::string(w.find("sessionId")->as_string()) + "\nNext: " + recovery +
                            "\n\n" + read_text + "\n");
  EXPECT_EQ(p->reported_failure,
            "visual wait did not succeed: status=timeout stop=" + std::string(w.find("stopReason")->as_string()));

  // With no recovery, the reply's own nextAction is printed, and a success status reports no
  // failure.
  ASSERT_TRUE(testing::erase_at(w, "recovery"));
  ASSERT_TRUE(testing::erase_at(w, "read"));
  set(w, "status", json::JsonValue("success"));
  set(w, "nextAction", json::JsonValue("Read again."));
  auto q = print_visual_wait_bridge_response(ok(w), "text");
  EXPECT_THAT(printed(q), ::testing::EndsWith("\nNext: Read again.\n"));
  EXPECT_FALSE(q->reported_failure.has_value());
}

// The summary has tabs and outer spaces, which the text form collapses to "Sum mary".
json::JsonValue region(int i) {
  return parse(R"({"id":"r)" + std::to_string(i) +
               R"(","kind":"section","role":"main","bounds":{"x":0,"y":0,"width":1,"height":1},"confidence":1,
                 "text":"fallback","summary":"  Sum\tmary  "})");
}

TEST(RegionsPrinter, FortyLinesThenTheRest) {
  auto reply = parse(R"({"sessionId":"s","url":"https://a.test/","title":"A page","count":7,"generatedAt":1})");
  // With no regions, the count from the reply still prints, followed by the blank line.
  EXPECT_EQ(printed(print_page_regions_bridge_response(ok(reply), "text")),
            "Title: A page\nURL: https://a.test/\nRegions: 7\n\n");

  // 41 regions: the second loses summary and role and so falls back to its text; the third loses
  // summary and text and so prints an empty description.
  json::JsonArray regions;
  for (int i = 0; i < 41; ++i) regions.push_back(region(i));
  auto second = region(1);
  second.as_object().erase("summary");
  second.as_object().erase("role");
  regions[1] = second;
  auto third = region(2);
  third.as_object().erase("summary");
  third.as_object().erase("text");
  regions[2] = third;
  set(reply, "regions", json::JsonValue(std::move(regions)));
  const std::string out = printed(print_page_regions_bridge_response(ok(reply), "text"));
  EXPECT_THAT(out, HasSubstr("\n\nr0 [section role=main] Sum mary\nr1 [section] fallback\nr2 [section role=main] \n"));
  EXPECT_THAT(out, HasSubstr("\nr39 [section role=main] Sum mary\n(1 more region(s) omitted; use --format json)\n"));
  EXPECT_THAT(out, Not(HasSubstr("r40 [")));
}

TEST(ActionPrinter, PolicyTokenFailureAndNext) {
  auto a = fixture("browser_action_response.json");
  auto p = print_browser_action_bridge_response(ok(a), "text");
  const std::string out = printed(p);
  EXPECT_THAT(out,
              ::testing::StartsWith("Action: " + std::string(a.find("actionId")->as_string()) + " [" +
                                    std::string(a.find("kind")->as_string()) + "] status=confirmationRequired stop="));
  // The fixture's policy requires confirmation, so the Failure, Policy and token lines all appear
  // before the recovery's next action.
  EXPECT_THAT(out, HasSubstr("\nFailure: CONFIRMATION_REQUIRED \u2014 The user must confirm \"Buy now\".\n"
                             "Policy: confirmationRequired\nConfirmation token: tok-123\n"
                             "Next: List the actions again and use a fresh id.\n\n"));
  EXPECT_EQ(p->reported_failure.value_or(""), "browser action did not succeed: status=confirmationRequired stop=" +
                                                  std::string(a.find("stopReason")->as_string()));

  set(a, "policy/state", json::JsonValue("allowed"));
  set(a, "status", json::JsonValue("success"));
  ASSERT_TRUE(testing::erase_at(a, "failure"));
  ASSERT_TRUE(testing::erase_at(a, "recovery"));
  ASSERT_TRUE(testing::erase_at(a, "read"));
  auto q = print_browser_action_bridge_response(ok(a), "text");
  EXPECT_THAT(printed(q),
              ::testing::EndsWith("\nConfirmation token: tok-123\nNext: Ask the user, then resend with the token.\n"));
  EXPECT_THAT(q->text, Not(HasSubstr("Policy:")));
  EXPECT_FALSE(q->reported_failure.has_value());
}

TEST(CandidatesPrinter, LinesWithOptionalParts) {
  auto read = fixture("read_response.json");
  json::JsonValue candidate = read.find("actionCandidates")->as_array()[0];
  auto reply = parse(R"({"sessionId":"s","url":"https://a.test/","count":0,"generatedAt":1})");
  // With no label, the page line falls back to the URL, and an empty list prints the placeholder.
  EXPECT_EQ(printed(print_action_candidates_bridge_response(ok(reply), "text")),
            "Page: https://a.test/\nURL: https://a.test/\nActions: 0\n\n(no visible actions)\n");

  // With risk, policy and actionHint erased, the expected line for this candidate has no flags.
  // Its label has quotes and a line break.
  json::JsonValue plain = candidate;
  for (const char* k : {"risk", "policy", "actionHint"}) plain.as_object().erase(k);
  set(plain, "label", json::JsonValue(" Add \"to\"\ncart "));
  json::JsonArray list{candidate, plain};
  for (int i = 0; i < 80; ++i) list.push_back(plain);
  set(reply, "actionCandidates", json::JsonValue(std::move(list)));
  set(reply, "label", json::JsonValue("Shop"));
  set(reply, "count", json::JsonValue(82));
  set(reply, "visualState", *read.find("visualState"));
  set(reply, "visualState/status", json::JsonValue("loading"));
  const std::string out = printed(print_action_candidates_bridge_response(ok(reply), "text"));
  // The label's line break is collapsed and its quotes are printed without escapes.
  EXPECT_THAT(out, ::testing::StartsWith("Page: Shop\nURL: https://a.test/\nActions: 82\nState: loading\n\n"
                                         "action-0 [select] \"Size\" hint=choose a size risk=medium "
                                         "policy=confirmationRequired\n"
                                         "action-0 [select] \"Add \"to\" cart\"\n"));
  // 82 candidates: 80 lines are shown and 2 are counted as omitted.
  EXPECT_THAT(out, ::testing::EndsWith("\"Add \"to\" cart\"\n(2 more action(s) omitted; use --format json)\n"));

  set(reply, "visualState/status", json::JsonValue("complete"));
  set(reply, "actionCandidates", json::JsonValue(json::JsonArray{candidate}));
  set(reply, "actionCandidates/0/enabled", json::JsonValue(false));
  const std::string one = printed(print_action_candidates_bridge_response(ok(reply), "text"));
  EXPECT_THAT(one, Not(HasSubstr("State:")));
  // disabled comes before the hint, following the order in which the flags are appended.
  EXPECT_THAT(one, HasSubstr("\"Size\" disabled hint="));
}

TEST(SessionsPrinter, AlwaysPrettyJsonOfTheRecord) {
  auto list = fixture("session_list.json");
  set(list, "unknownKey", json::JsonValue(1));
  // An unknown key is dropped, because the output is the record's own JSON.
  const std::string out = printed(print_session_list_bridge_response(ok(list)));
  EXPECT_THAT(out, ::testing::StartsWith("{\n  \""));
  EXPECT_THAT(out, Not(HasSubstr("unknownKey")));
  EXPECT_EQ(out.back(), '\n');
}

TEST(CompactCliText, CollapsesWhiteSpaceAndCutsByCharacters) {
  // The limit counts characters, including the ellipsis: "abcdefghijkl" at 10 keeps nine letters
  // and adds the ellipsis, and a limit of 1 leaves the ellipsis alone.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"  a\n\tb  ", 10, "a b"},
      {"abcdefghijkl", 10, "abcdefghi\u2026"},
      {"abcdefghij", 10, "abcdefghij"},
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u2026"},  // characters, not bytes
      {"a\u3000\u2028b\u00a0c", 10, "a b c"},                 // Unicode white space
      {"ab cd", 3, "ab\u2026"},
      {"ab cd", 4, "ab \u2026"},
      {"", 5, ""},
      {" \n ", 5, ""},
      {"xyz", 1, "\u2026"},
  };
  for (const auto& [in, limit, want] : cases) EXPECT_EQ(compact_cli_text(in, limit), want) << in << " " << limit;
}

// Page text that would drive a terminal (set its title, clear the screen), with C0,
// DEL and C1 controls, printed by the real tarmel-web: every control but tab and line
// feed comes out as U+FFFD, in every text form; the JSON form keeps the writer's escapes.
TEST(TextForms, PageTextCannotDriveTheTerminal) {
  const std::string hostile = "a\x1b]0;title\x07" "b\x1b[2J" "c\x01" "d\x7f" "e\xC2\x9B" "f\tg\nh";
  const std::string safe = "a\xEF\xBF\xBD]0;title\xEF\xBF\xBD" "b\xEF\xBF\xBD[2J" "c\xEF\xBF\xBD" "d\xEF\xBF\xBD"
                           "e\xEF\xBF\xBD" "f\tg\nh";
  // The hostile text goes into a read text, a region title and a candidate's URL, so the read,
  // regions and actions text forms each meet it.
  auto read = fixture("read_response.json");
  set(read, "text", json::JsonValue(hostile));
  auto regions = parse(R"({"sessionId":"s","url":"https://a.test/","count":0,"generatedAt":1})");
  set(regions, "title", json::JsonValue(hostile));
  auto actions = parse(R"({"sessionId":"s","count":0,"generatedAt":1})");
  set(actions, "url", json::JsonValue("https://a.test/" + hostile));
  // The scripted bridge answers each call once it is ready. listTabs answers with an error whose
  // message holds an escape sequence.
  testing::ScriptedBridge bridge(testing::ScriptedBridgeOptions().with_script(
      {"ready dev-1 9.9.9 chrome", "on readPage data " + json::to_compact(read),
       "on getPageRegions data " + json::to_compact(regions),
       "on getActionableElements data " + json::to_compact(actions),
       R"(on listTabs error {"code":"TAB_LIST_FAILED","message":"x\u001b[2Jy"})"}));
  ASSERT_TRUE(bridge.ok()) << bridge.failure();
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // a part of standard output
  } cases[] = {
      {{"read", "--local", "https://a.test/"}, safe + "\n"},
      {{"regions", "--local", "s", "--format", "text"}, "Title: " + safe + "\nURL: https://a.test/\n"},
      {{"actions", "--local", "s", "--format", "text"}, "URL: https://a.test/" + safe + "\n"},
  };
  // Each command must succeed, print the cleaned text, and leave none of the raw control bytes in
  // its output.
  for (const auto& c : cases) {
    const Exited r = web(c.args, bridge.client_env());
    EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.expected)) << c.args[0];
    EXPECT_EQ(r.out.find_first_of("\x1b\x07\x01\x7f"), std::string::npos) << c.args[0];
    EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos) << c.args[0];
  }
  EXPECT_EQ(web({"read", "--local", "https://a.test/"}, bridge.client_env()).out, safe + "\n");
  // The extension's own error text, on standard error.
  const Exited failed = web({"bridge", "tabs"}, bridge.client_env());
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("x\xEF\xBF\xBD[2Jy"));
  EXPECT_EQ(failed.err.find('\x1b'), std::string::npos) << failed.err;
  const Exited json_form = web({"read", "--local", "https://a.test/", "--format", "json"}, bridge.client_env());
  EXPECT_NE(json_form.out.find(R"("a\u001b]0;title\u0007b\u001b[2Jc\u0001d)"), std::string::npos);
}

}  // namespace
}  // namespace tarmel::cli

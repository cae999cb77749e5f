/*
 * Tests the JSON codecs of the local bridge protocol records: batch requests and their steps, the
 * request union and its envelope, responses, batch results, and a check of the record names a
 * probe program lists. Most tests run a table of cases through the via_value or via_kept helpers,
 * which read a record from text and return either its compact text or "error: " followed by the
 * message. Tests that need error positions read with json::from_text instead. Round trips are
 * checked by reading the written text again and comparing the text or the record.
 */
#include "protocol/local.hpp"
#include "testing/record_cases.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarmel::protocol {
namespace {

using tarmel::testing::via_value;
using tarmel::testing::via_kept;

using Case = tarmel::testing::TextCase;

// ---------------------------------------------------------------- batch requests

TEST(BatchRequest, HasNoRequiredKey) {
  // The array form is positional as timeoutMs, stopOnError, steps, so "[5000]" sets only timeoutMs
  // and "[null,false]" sets only stopOnError. A null optional member is dropped, unknown keys such
  // as "other" are ignored and missing steps become []. A null steps value is refused in both
  // forms, because "[null,null,null]" puts null in the steps position. A fourth element is
  // refused.
  const Case cases[] = {
      {"{}", R"({"steps":[]})"},
      {"[]", R"({"steps":[]})"},
      {"[5000]", R"({"timeoutMs":5000,"steps":[]})"},
      {"[null,false]", R"({"stopOnError":false,"steps":[]})"},
      {R"([1,true,[{"type":"listSessions"}]])", R"({"timeoutMs":1,"stopOnError":true,"steps":[{"type":"listSessions"}]})"},
      {R"({"stopOnError":null,"timeoutMs":null,"other":[1]})", R"({"steps":[]})"},
      {"[null,null,[],null]", "error: invalid length 4, expected fewer elements in array"},
      {R"({"steps":null})", "error: invalid type: null, expected a sequence"},
      {"[null,null,null]", "error: invalid type: null, expected a sequence"},
      {R"({"timeoutMs":-5})", "error: invalid value: integer `-5`, expected u64"},
      {R"({"stopOnError":"no"})", R"(error: invalid type: string "no", expected a boolean)"},
      {R"("batch")", R"(error: invalid type: string "batch", expected struct LocalBridgeBatchRequest)"},
  };
  // Streaming c.input names the failing case, since the table rows have no names.
  for (const auto& c : cases) EXPECT_EQ(via_value<LocalBridgeBatchRequest>(c.input), c.expected) << c.input;
}

// Each step below is read as the one step of a batch; the batch is written back.
TEST(BatchStep, ReadsEachKindAndWritesItBack) {
  // Each row pairs a step with the text written back for it. The written order is id, type, params
  // whatever the input order. Array params map by position and their nulls are dropped. A
  // step-level sessionId on a read is ignored, listSessions drops any params, even the number 5,
  // getPageRegions always writes both role lists, and closeSession keeps " s1 " untrimmed and
  // prefers the step-level sessionId over params.sessionId.
  const Case cases[] = {
      {R"({"params":{"url":"u"},"type":"read","id":"first"})", R"({"id":"first","type":"read","params":{"url":"u"}})"},
      {R"({"id":null,"type":"read","params":["u",null,null,null,null,null],"sessionId":"ignored"})",
       R"({"type":"read","params":{"url":"u"}})"},
      {R"({"type":"search","params":["q","bing",null,null,null,null]})",
       R"({"type":"search","params":{"query":"q","engine":"bing"}})"},
      {R"({"type":"downloadImages","params":{"url":"u","max":2}})",
       R"({"type":"downloadImages","params":{"url":"u","max":2}})"},
      {R"({"type":"captureScreenshot","params":[null,"s",true,null,null,null,null]})",
       R"({"type":"captureScreenshot","params":{"sessionId":"s","fullPage":true}})"},
      {R"({"type":"getActionableElements","params":["s"]})",
       R"({"type":"getActionableElements","params":{"sessionId":"s"}})"},
      {R"({"type":"getPageRegions","params":["s","q"]})",
       R"({"type":"getPageRegions","params":{"sessionId":"s","query":"q","includeRoles":[],"excludeRoles":[]}})"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","value":"v"}})",
       R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","value":"v"}})"},
      {R"({"type":"scroll","params":["s",null,null,null,0,-400]})",
       R"({"type":"scroll","params":{"sessionId":"s","deltaX":0,"deltaY":-400}})"},
      {R"({"type":"waitForVisualChange","params":["s",true]})",
       R"({"type":"waitForVisualChange","params":{"sessionId":"s","visualChange":true}})"},
      {R"({"type":"listSessions","params":5})", R"({"type":"listSessions"})"},
      {R"({"type":"closeSession","sessionId":" s1 "})", R"({"type":"closeSession","sessionId":" s1 "})"},
      {R"({"type":"closeSession","params":{"sessionId":"s2"}})", R"({"type":"closeSession","sessionId":"s2"})"},
      {R"({"type":"closeSession","sessionId":"s3","params":{"sessionId":"other"}})",
       R"({"type":"closeSession","sessionId":"s3"})"},
  };
  for (const auto& c : cases) {
    // Wrapping the step as the only element of "steps" lets the batch reader parse it, because a
    // step is only reached through a batch here.
    const std::string batch = std::string(R"({"steps":[)") + c.input + "]}";
    const std::string expected = std::string(R"({"steps":[)") + c.expected + "]}";
    // The expected text is read a second time below, so each written form is a fixed point of
    // reading and writing.
    EXPECT_EQ(via_value<LocalBridgeBatchRequest>(batch), expected) << c.input;
    // What is written reads back to the same text.
    EXPECT_EQ(via_value<LocalBridgeBatchRequest>(expected), expected) << c.input;
  }
}

// A typed `action` is folded into the flat request. fill and type move `text` to `value`, select
// moves `option` to `value` and ignores `text`, and press moves `key` to `key`. click, check,
// uncheck, open and close add nothing, and extra action members such as "text":5 on click are
// ignored. Members beside `action`, like timeoutMs, are kept.
TEST(BatchStep, TypedActionsBecomeTheFlatRequest) {
  const Case cases[] = {
      {R"({"sessionId":"s","actionId":"a","action":{"kind":"fill","text":"hi"}})", R"("value":"hi")"},
      {R"({"sessionId":"s","actionId":"a","action":{"kind":"type","text":""}})", R"("value":"")"},
      {R"({"sessionId":"s","actionId":"a","action":{"kind":"select","option":"Red","text":"x"}})",
       R"("value":"Red")"},
      {R"({"sessionId":"s","actionId":"a","action":{"kind":"press","key":"Enter"}})", R"("key":"Enter")"},
      {R"({"sessionId":"s","actionId":"a","action":{"kind":"click","text":5,"extra":[]}})", ""},
      {R"({"sessionId":"s","actionId":"a","action":{"kind":"check"}})", ""},
      {R"({"sessionId":"s","actionId":"a","action":{"kind":"uncheck"}})", ""},
      {R"({"sessionId":"s","actionId":"a","action":{"kind":"open"}})", ""},
      {R"({"sessionId":"s","actionId":"a","action":{"kind":"close"},"timeoutMs":9})", R"("timeoutMs":9)"},
  };
  for (const auto& c : cases) {
    // Each row supplies only the params object, and the same step wrapper surrounds both input and
    // output.
    const std::string step = std::string(R"({"steps":[{"type":"performAction","params":)") + c.input + "}]}";
    // Every row shares sessionId "s" and actionId "a", so the expected params start from those two
    // and gain at most one more member.
    std::string flat = R"({"sessionId":"s","actionId":"a")";
    // An empty expected text in a row means the action adds no member, so no comma is appended and
    // the result is {"sessionId":"s","actionId":"a"}.
    if (*c.expected) flat += std::string(",") + c.expected;
    flat += "}";
    EXPECT_EQ(via_value<LocalBridgeBatchRequest>(step),
              std::string(R"({"steps":[{"type":"performAction","params":)") + flat + "}]}")
        << c.input;
  }
}

// One row per message a step can fail with.
TEST(BatchStep, RefusesBadStepsWithTheirMessages) {
  // Messages are grouped by the reader's checks. A non-string or null `type` reports a missing
  // `type`, kind names are case-sensitive, and `status` and `batch` are not step kinds.
  // closeSession needs a non-blank string, and whitespace-only ids are refused, including a
  // newline and a non-ASCII space. A null or non-string step-level sessionId does not fall back to
  // params. performAction refuses non-object params and any flat `value` or `key` beside `action`,
  // even a null one. The typed kinds then check in order for presence and then string type.
  const Case cases[] = {
      {R"([])", "invalid type: sequence, expected struct LocalBridgeBatchStep"},
      {R"("read")", R"(invalid type: string "read", expected struct LocalBridgeBatchStep)"},
      {R"({"id":7,"type":"listSessions"})", "invalid type: integer `7`, expected a string"},
      {R"({"id":"x"})", "missing field `type`"},
      {R"({})", "missing field `type`"},
      {R"({"type":3})", "missing field `type`"},
      {R"({"type":null})", "missing field `type`"},
      {R"({"type":"Read","params":{}})",
       "unknown variant `Read`, expected one of `read`, `search`, `downloadImages`, `captureScreenshot`, "
       "`getActionableElements`, `getPageRegions`, `performAction`, `scroll`, `waitForVisualChange`, "
       "`listSessions`, `closeSession`"},
      {R"({"type":"status"})",
       "unknown variant `status`, expected one of `read`, `search`, `downloadImages`, `captureScreenshot`, "
       "`getActionableElements`, `getPageRegions`, `performAction`, `scroll`, `waitForVisualChange`, "
       "`listSessions`, `closeSession`"},
      {R"({"type":"batch","params":{}})",
       "unknown variant `batch`, expected one of `read`, `search`, `downloadImages`, `captureScreenshot`, "
       "`getActionableElements`, `getPageRegions`, `performAction`, `scroll`, `waitForVisualChange`, "
       "`listSessions`, `closeSession`"},
      {R"({"type":"read"})", "read requires `params`"},
      {R"({"type":"getPageRegions","sessionId":"s"})", "getPageRegions requires `params`"},
      {R"({"type":"performAction"})", "performAction requires `params`"},
      {R"({"type":"read","params":null})", "invalid type: null, expected struct ReadRequest"},
      {R"({"type":"read","params":{}})", "missing field `url`"},
      {R"({"type":"search","params":{"query":"q","engine":"ddg"}})",
       "unknown variant `ddg`, expected one of `google`, `bing`, `duckduckgo`, `baidu`, `sogou`"},
      {R"({"type":"scroll","params":["s",null,null,null,null,null,null,null,null,null,null,null,null,null,null,1]})",
       "invalid length 16, expected fewer elements in array"},
      {R"({"type":"closeSession"})", "closeSession requires `sessionId` or `params.sessionId`"},
      {R"({"type":"closeSession","sessionId":"   "})", "closeSession requires `sessionId` or `params.sessionId`"},
      {R"({"type":"closeSession","sessionId":"\u3000\n"})",
       "closeSession requires `sessionId` or `params.sessionId`"},
      {R"({"type":"closeSession","sessionId":null,"params":{"sessionId":"s"}})",
       "closeSession requires `sessionId` or `params.sessionId`"},
      {R"({"type":"closeSession","sessionId":5,"params":{"sessionId":"s"}})",
       "closeSession requires `sessionId` or `params.sessionId`"},
      {R"({"type":"closeSession","params":["s"]})", "closeSession requires `sessionId` or `params.sessionId`"},
      {R"({"type":"closeSession","params":{"sessionId":7}})",
       "closeSession requires `sessionId` or `params.sessionId`"},
      {R"({"type":"performAction","params":null})", "performAction `params` must be an object"},
      {R"({"type":"performAction","params":["s","a"]})", "performAction `params` must be an object"},
      {R"({"type":"performAction","params":"x"})", "performAction `params` must be an object"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","value":null,"action":{"kind":"fill","text":"hi"}}})",
       "performAction params must use either typed `action` or flat `value`/`key`, not both"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","key":"k","action":null}})",
       "performAction params must use either typed `action` or flat `value`/`key`, not both"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","action":null}})",
       "performAction `action` must be an object"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","action":["click"]}})",
       "performAction `action` must be an object"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","action":{}}})",
       "performAction `action.kind` must be a string"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","action":{"kind":1}}})",
       "performAction `action.kind` must be a string"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","action":{"kind":"Click"}}})",
       "unsupported performAction `action.kind`: Click"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","action":{"kind":"fill"}}})",
       "performAction `fill` requires `action.text`"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","action":{"kind":"type","text":null}}})",
       "performAction `type` requires string `action.text`"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","action":{"kind":"select"}}})",
       "performAction `select` requires `action.option`"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","action":{"kind":"select","option":1}}})",
       "performAction `select` requires string `action.option`"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","action":{"kind":"press","value":"x"}}})",
       "performAction `press` requires `action.key`"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","action":{"kind":"press","key":13}}})",
       "performAction `press` requires string `action.key`"},
      {R"({"type":"performAction","params":{"sessionId":"s","action":{"kind":"click"}}})",
       "missing field `actionId`"},
      {R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","action":{"kind":"fill","text":"t"},"timeoutMs":-1}})",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    // A valid listSessions step goes first, so each error shown comes from the second element of
    // the steps array and fails the whole batch.
    const std::string batch = std::string(R"({"steps":[{"type":"listSessions"},)") + c.input + "]}";
    // The messages in the table carry no "error: " prefix, so it is added here to match what
    // via_value returns.
    EXPECT_EQ(via_value<LocalBridgeBatchRequest>(batch), std::string("error: ") + c.expected) << c.input;
  }
}

// Reading from text reports positions, and reading through kept content reports none but takes
// repeated keys differently.
TEST(BatchStep, ReadsFromTextAndKeptContent) {
  // Directly from text: a repeated `id` fails where it stands; command errors are
  // reported where the step's object ends.
  auto dup = json::from_text<LocalBridgeBatchStep>(R"({"id":"a","id":"b","type":"listSessions"})");
  // In the object {"id":"a","id":"b",...} the second "id" key ends at column 14, and that is where
  // the duplicate is reported.
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(), "duplicate field `id` at line 1 column 14");
  auto missing = json::from_text<LocalBridgeBatchRequest>("{\"steps\":[\n  {\"type\":\"read\"}\n]}");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "read requires `params` at line 3 column 1");

  // Kept content keeps repeats: a repeated `type` takes the later value, a repeated
  // `id` fails; a batch array too long says how many elements it takes.
  EXPECT_EQ(via_kept<LocalBridgeBatchRequest>(R"({"steps":[{"type":"read","type":"listSessions"}]})"),
            R"({"steps":[{"type":"listSessions"}]})");
  // A repeated `id` fails even when the first value is null, so a null does not count as an absent
  // member here.
  EXPECT_EQ(via_kept<LocalBridgeBatchRequest>(R"({"steps":[{"id":null,"id":"b","type":"listSessions"}]})"),
            "error: duplicate field `id`");
  // The same duplicate rule holds for batch-level members such as timeoutMs.
  EXPECT_EQ(via_kept<LocalBridgeBatchRequest>(R"({"timeoutMs":null,"timeoutMs":10})"),
            "error: duplicate field `timeoutMs`");
  // Through kept content an over-long array says "expected 3 elements in sequence", where
  // via_value says "expected fewer elements in array" for the same length-4 input.
  EXPECT_EQ(via_kept<LocalBridgeBatchRequest>("[1,true,[],4]"), "error: invalid length 4, expected 3 elements in sequence");
  // Step params are read as a value whatever the source: sorted, last key kept.
  EXPECT_EQ(via_kept<LocalBridgeBatchRequest>(
                R"({"steps":[{"type":"read","params":{"url":"a","url":"b","screens":"x","format":1}}]})"),
            "error: invalid type: integer `1`, expected string or map");
}

// The step-param readers are called directly on a step object with the kind name, which supplies
// the name used in their messages.
TEST(BatchStep, StepParamReadersStandAlone) {
  // Parsing and then taking as_object gives the step as a JsonObject, the form the readers take.
  json::JsonObject c = json::parse(R"({"type":"read","params":["u",null,null,null,null,null]})")->as_object();
  // Array-form params go through the same positional mapping as in a batch, so "u" lands in url.
  auto read = local::parse_step_params<read::ReadRequest>(c, "read");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->url, "u");
  // The value handed in is left as it was.
  EXPECT_EQ(json::to_compact(json::JsonValue(c)), R"({"params":["u",null,null,null,null,null],"type":"read"})");

  // An empty object has no params, and the message takes "search" from the second argument.
  auto none = local::parse_step_params<SearchRequest>(json::JsonObject(), "search");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "search requires `params`");

  json::JsonObject typed =
      json::parse(R"({"params":{"sessionId":"s","actionId":"a","action":{"kind":"press","key":"Tab"}}})")->as_object();
  // The perform-action reader returns the flattened params as a value: press with key "Tab"
  // becomes a flat "key":"Tab", and the typed `action` is gone.
  auto act = local::parse_perform_action_step_params(typed, "performAction");
  ASSERT_TRUE(act) << act.error().display();
  EXPECT_EQ(json::to_compact(*act), R"({"sessionId":"s","actionId":"a","key":"Tab"})");
}

// Converted to a json value and then written, keys come out sorted, "sessionId" before "type".
// This differs from writing the record directly, which puts type first.
TEST(BatchStep, CommandAsValueHasSortedKeys) {
  LocalBridgeBatchCommand close{LocalBridgeBatchCommand::CloseSession{"s"}};
  EXPECT_EQ(json::to_compact(json::to_value(close)), R"({"sessionId":"s","type":"closeSession"})");
  // A SearchRequest whose members after the query are all empty writes only "query", so empty
  // optional members are omitted.
  LocalBridgeBatchStep step{"one", LocalBridgeBatchCommand{SearchRequest{"q", {}, {}, {}, {}, {}, {}}}};
  EXPECT_EQ(json::to_compact(json::to_value(step)), R"({"id":"one","params":{"query":"q"},"type":"search"})");
  // Read back from its value, a command is the same command.
  auto back = json::from_value<LocalBridgeBatchStep>(json::to_value(step));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, step);
}

}  // namespace
}  // namespace tarmel::protocol

// ---------------------------------------------------------------- local messages

namespace tarmel::protocol {
namespace {

using L = LocalBridgeRequest;

// Builds a batch with a 5000 ms timeout, a read step with id "r" and a closeSession step without
// id. The envelope test uses it to show an id written only when set, and closeSession's sessionId
// written at step level.
LocalBridgeBatchRequest two_step_batch() {
  LocalBridgeBatchRequest b;
  b.timeout_ms = 5000;
  b.steps.push_back({"r", LocalBridgeBatchCommand{read::ReadRequest{"u", {}, {}, {}, {}, {}, {}, {}}}});
  b.steps.push_back({std::nullopt, LocalBridgeBatchCommand{LocalBridgeBatchCommand::CloseSession{"s"}}});
  return b;
}

// Writes each request kind inside an envelope with token "t0k" and reads it back. Kinds differ in
// how empty params are written: status and listSessions write none, while captureScreenshot and
// listTabs write "params":{}.
TEST(LocalBridgeEnvelope, WritesEachKindCompact) {
  read::BrowserScrollRequest scroll;
  scroll.session_id = "s";
  scroll.delta_y = 400;
  read::VisualChangeWaitRequest wait;
  wait.session_id = "s";
  wait.visual_change = true;
  read::BindTabRequest bind;
  bind.tab_id = 7;
  read::UnbindTabRequest unbind;
  unbind.session_id = "s";
  read::DownloadImagesRequest images;
  images.url = "u";

  // Pairs a request with the expected text of that request alone; the envelope wrapper is added in
  // the loop.
  struct KindCase {
    L request;
    const char* text;  // of the request inside the envelope
  };
  // Rows must follow the order of the alternatives in L::Kind, which the index check in the loop
  // enforces.
  const KindCase cases[] = {
      {{L::Status{}}, R"({"type":"status"})"},
      {{L::Read{{"https://a.test/", {}, {}, {}, {}, {}, {}, {}}}},
       R"({"type":"read","params":{"url":"https://a.test/"}})"},
      {{L::Search{{"q", SearchEngine::Bing, {}, {}, {}, {}, {}}}},
       R"({"type":"search","params":{"query":"q","engine":"bing"}})"},
      {{L::DownloadImages{images}}, R"({"type":"downloadImages","params":{"url":"u"}})"},
      {{L::CaptureScreenshot{}}, R"({"type":"captureScreenshot","params":{}})"},
      {{L::GetActionableElements{{"s"}}}, R"({"type":"getActionableElements","params":{"sessionId":"s"}})"},
      {{L::GetPageRegions{{"s", {}, {}, {"main"}, {}}}},
       R"({"type":"getPageRegions","params":{"sessionId":"s","includeRoles":["main"],"excludeRoles":[]}})"},
      {{L::PerformAction{{"s", "a", "v", {}, {}, {}, {}}}},
       R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","value":"v"}})"},
      {{L::Scroll{scroll}}, R"({"type":"scroll","params":{"sessionId":"s","deltaY":400}})"},
      {{L::WaitForVisualChange{wait}},
       R"({"type":"waitForVisualChange","params":{"sessionId":"s","visualChange":true}})"},
      {{L::ListSessions{}}, R"({"type":"listSessions"})"},
      {{L::CloseSession{"s"}}, R"({"type":"closeSession","sessionId":"s"})"},
      {{L::ListTabs{}}, R"({"type":"listTabs","params":{}})"},
      {{L::BindTab{bind}}, R"({"type":"bindTab","params":{"tabId":7}})"},
      {{L::UnbindTab{unbind}}, R"({"type":"unbindTab","params":{"sessionId":"s"}})"},
      {{L::Batch{two_step_batch()}},
       R"({"type":"batch","params":{"timeoutMs":5000,"steps":[{"id":"r","type":"read","params":{"url":"u"}},)"
       R"({"type":"closeSession","sessionId":"s"}]}})"},
  };
  // The table must have one row per alternative, so a kind added to the variant without a row
  // fails here before any other check.
  ASSERT_EQ(std::size(cases), std::variant_size_v<L::Kind>);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Row i must hold alternative i, so reordering the table or the variant fails here.
    EXPECT_EQ(c.request.kind.index(), i);
    const LocalBridgeEnvelope envelope{"t0k", c.request};
    // The envelope is written as authToken then request, and the expected text is built around the
    // row's text in that order.
    const std::string text = json::to_compact(envelope);
    EXPECT_EQ(text, std::string(R"({"authToken":"t0k","request":)") + c.text + "}");
    // The bridge host reads what a client writes back into the same request.
    auto back = json::from_text<LocalBridgeEnvelope>(text);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, envelope) << text;
    // Every row's text starts with {"type":" which is 9 characters, so the substring from offset
    // 9, of the type name's length, is the kind name the reader recovered.
    EXPECT_EQ(back->request.type(), std::string_view(c.text).substr(9, c.request.type().size()));
  }
}

// Expands the index pack into one request per alternative, each built through
// std::in_place_index<I>, so the result has one default-constructed request of every kind in
// variant order.
template <std::size_t... I>
std::vector<LocalBridgeRequest> one_of_each_kind(std::index_sequence<I...>) {
  return {LocalBridgeRequest{LocalBridgeRequest::Kind(std::in_place_index<I>)}...};
}

// The sixteen kinds in their order, and the quick ones the host and the clients wait
// their short fixed time for.
TEST(LocalBridgeRequest, KindsInOrderAndWhichAreQuick) {
  // The rows must stay in variant order, because requests[i] is compared with kinds[i].
  const std::pair<std::string_view, bool> kinds[] = {
      {"status", false},        {"read", false},
      {"search", false},        {"downloadImages", false},
      {"captureScreenshot", false}, {"getActionableElements", true},
      {"getPageRegions", true}, {"performAction", false},
      {"scroll", false},        {"waitForVisualChange", false},
      {"listSessions", true},   {"closeSession", true},
      {"listTabs", true},       {"bindTab", false},
      {"unbindTab", true},      {"batch", false},
  };
  // The index sequence runs up to the variant size, so a new kind gives one more request and fails
  // the size assertion below until a row is added.
  const auto requests = one_of_each_kind(std::make_index_sequence<std::variant_size_v<LocalBridgeRequest::Kind>>{});
  ASSERT_EQ(requests.size(), std::size(kinds));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].type(), kinds[i].first);
    EXPECT_EQ(requests[i].quick(), kinds[i].second) << kinds[i].first;
  }
}

TEST(LocalBridgeRequest, ReadsTheKindWhereverTypeStands) {
  // Read as a bare request, outside a batch, the union differs from a batch step. listTabs without
  // params gets "params":{}, status ignores any params, and closeSession needs its top-level
  // sessionId, with no fallback to params.sessionId. read without params reports "missing field
  // `params`" rather than the step message. A non-string type is refused as a variant identifier
  // instead of being reported as missing.
  const Case cases[] = {
      {R"({"params":{"url":"u"},"type":"read"})", R"({"type":"read","params":{"url":"u"}})"},
      {R"({"type":"listTabs"})", R"({"type":"listTabs","params":{}})"},
      {R"({"type":"status","params":"anything"})", R"({"type":"status"})"},
      {R"({"type":"closeSession","sessionId":"s","params":{"sessionId":"x"}})",
       R"({"type":"closeSession","sessionId":"s"})"},
      {R"({"type":"closeSession","params":{"sessionId":"x"}})", "error: missing field `sessionId`"},
      {R"({"type":"read"})", "error: missing field `params`"},
      {R"({"type":"read","params":null})", "error: invalid type: null, expected struct ReadRequest"},
      {R"({"type":"listTabs","params":null})", "error: invalid type: null, expected struct ListTabsRequest"},
      {R"({"type":"Status"})",
       "error: unknown variant `Status`, expected one of `status`, `read`, `search`, `downloadImages`, "
       "`captureScreenshot`, `getActionableElements`, `getPageRegions`, `performAction`, `scroll`, "
       "`waitForVisualChange`, `listSessions`, `closeSession`, `listTabs`, `bindTab`, `unbindTab`, `batch`"},
      {R"({"type":0})", "error: invalid type: integer `0`, expected variant identifier"},
      {R"({"params":{}})", "error: missing field `type`"},
      {"null", "error: invalid type: null, expected internally tagged enum LocalBridgeRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(via_value<LocalBridgeRequest>(c.input), c.expected) << c.input;
}

TEST(LocalBridgeEnvelope, ReadsBothFormsFromText) {
  // The envelope reads from a two-element array [authToken, request] or from an object, and the
  // request may itself be an array of type then params. An empty authToken string is accepted. In
  // ["t"] the error falls at column 5, the closing bracket where the second element was expected.
  const Case cases[] = {
      {R"(["t",["status"]])", R"({"authToken":"t","request":{"type":"status"}})"},
      {R"({"request":["listTabs"],"authToken":""})", R"({"authToken":"","request":{"type":"listTabs","params":{}}})"},
      {R"({"authToken":"t","request":["read",{"url":"u"}]})",
       R"({"authToken":"t","request":{"type":"read","params":{"url":"u"}}})"},
      {R"(["t"])", "error: invalid length 1, expected struct LocalBridgeEnvelope with 2 elements at line 1 column 5"},
      {"[]", "error: invalid length 0, expected struct LocalBridgeEnvelope with 2 elements at line 1 column 2"},
      {"{}", "error: missing field `authToken` at line 1 column 2"},
      {R"({"authToken":"t"})", "error: missing field `request` at line 1 column 17"},
      {R"({"authToken":null,"request":["status"]})", "error: invalid type: null, expected a string at line 1 column 17"},
      {R"({"authToken":"t","request":null})",
       "error: invalid type: null, expected internally tagged enum LocalBridgeRequest at line 1 column 31"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<LocalBridgeEnvelope>(c.input);
    // Either the written compact text of the read envelope or "error: " and the message with its
    // position is compared, so one table covers both outcomes.
    EXPECT_EQ(r ? json::to_compact(*r) : "error: " + r.error().display(), c.expected) << c.input;
  }
}

TEST(LocalBridgeResponse, ReadsFromTextWithPositions) {
  const Case cases[] = {
      {R"({"ok":true,"data":{"a":1},"error":null})", R"({"ok":true,"data":{"a":1},"error":null})"},
      {R"({"ok":true})", R"({"ok":true,"data":null,"error":null})"},
      {R"({"ok":true,"data":null})", R"({"ok":true,"data":null,"error":null})"},
      {R"({"ok":true,"x":[1,{"y":2}]})", R"({"ok":true,"data":null,"error":null})"},
      {"[true,null,null]", R"({"ok":true,"data":null,"error":null})"},
      // data is any value: a repeated key in it keeps the last, it is no duplicate field.
      {R"({"ok":true,"data":{"k":1,"k":2}})", R"({"ok":true,"data":{"k":2},"error":null})"},
      {" \n{\"ok\":false,\"error\":{\"code\":\"PAYLOAD_TOO_LARGE\",\"max\":1048576,\"actual\":2000000}}\n",
       R"({"ok":false,"data":null,"error":{"code":"PAYLOAD_TOO_LARGE","actual":2000000,"max":1048576}})"},
      {R"({"data":{}})", "error: missing field `ok` at line 1 column 11"},
      {R"({"ok":"yes"})", R"(error: invalid type: string "yes", expected a boolean at line 1 column 11)"},
      {R"({"ok":true,"ok":false})", "error: duplicate field `ok` at line 1 column 15"},
      {R"({"ok":true,"data":1,"data":2})", "error: duplicate field `data` at line 1 column 26"},
      {"[true]", "error: invalid length 1, expected struct LocalBridgeResponse with 3 elements at line 1 column 6"},
      {"[true,null,null,1]", "error: trailing characters at line 1 column 17"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {"5", "error: invalid type: integer `5`, expected struct LocalBridgeResponse at line 1 column 1"},
      {"{\"ok\":true}\nx", "error: trailing characters at line 2 column 1"},
      // A bad error fails the whole response.
      {R"({"ok":false,"error":{"code":"INTERNAL_ERROR"}})", "error: missing field `message` at line 1 column 46"},
      {R"({"ok":false,"error":{"code":"PAGE_READ_FAILED","message":5}})",
       "error: invalid type: integer `5`, expected a string at line 1 column 60"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<LocalBridgeResponse>(c.input);
    // Both outcomes are compared as text, as in the envelope test.
    EXPECT_EQ(r ? json::to_compact(*r) : "error: " + r.error().display(), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace tarmel::protocol

// ---------------------------------------------------------------- batch results

namespace tarmel::protocol {
namespace {

// Ten members shared by the batch response cases, without braces so response_with can append more.
// The counts are 2 steps with 1 completed, and elapsedMs 500 equals endedAt 1500 minus startedAt
// 1000.
constexpr std::string_view kResponseHead =
    R"("schemaVersion":"tarmel.batch.v1","status":"failed","stopReason":"step_failed","startedAt":1000,)"
    R"("endedAt":1500,"elapsedMs":500,"timeoutMs":120000,"stopOnError":true,"stepCount":2,"completedStepCount":1)";

// A response holding the common head and then the given members.
std::string response_with(std::string_view rest) {
  // For an empty rest the result is "{" + head + "}"; otherwise a comma separates the head from
  // the added members.
  std::string s = "{" + std::string(kResponseHead);
  if (!rest.empty()) s += "," + std::string(rest);
  return s + "}";
}

// A null workflowSummary is read as unset and left out of the written text. The summary, sessions
// and steps lists are written as [] even though the input lacks them. Pretty output indents by two
// spaces and keeps the declared member order.
TEST(BatchResponse, WritesPrettyWithEveryListAndWithoutAnUnsetSummary) {
  auto v = json::parse(response_with(R"("workflowSummary":null)"));
  ASSERT_TRUE(v);
  auto r = json::from_value<LocalBridgeBatchResponse>(std::move(*v));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(json::to_pretty(*r), R"({
  "schemaVersion": "tarmel.batch.v1",
  "status": "failed",
  "stopReason": "step_failed",
  "startedAt": 1000,
  "endedAt": 1500,
  "elapsedMs": 500,
  "timeoutMs": 120000,
  "stopOnError": true,
  "stepCount": 2,
  "completedStepCount": 1,
  "summary": [],
  "sessions": [],
  "steps": []
})");
}

TEST(BatchResponse, ReadsNestedResultsAndRefusesBadOnes) {
  // The first step result gives its session in array form, ["s1","main"], which is read as
  // sessionId and label, and its data object with "b" before "a".
  const std::string step0 =
      R"({"index":0,"id":"r","type":"read","status":"success","startedAt":1000,"endedAt":1200,"elapsedMs":200,)"
      R"("timeoutMs":60000,"summary":["read ok"],"session":["s1","main"],"data":{"b":[1,"x",true],"a":null}})";
  // The second step's tail is appended separately, so the bad case near the end can reuse this
  // head with a different error.
  const std::string step1_head =
      R"({"index":1,"type":"performAction","status":"failed","startedAt":1200,"endedAt":1500,"elapsedMs":300,)"
      R"("timeoutMs":59800)";
  // failedStep is in array form [index, id, type, errorCode] with a null id, which is left out
  // when written.
  const std::string summary =
      R"("workflowSummary":{"schemaVersion":"tarmel.workflow_summary.v1","status":"failed",)"
      R"("stopReason":"step_failed","stepCount":2,"completedStepCount":1,"failedStep":[1,null,"performAction",)"
      R"("BROWSER_ACTION_FAILED"],"finalSession":{"sessionId":"s1"},"finalUrl":"https://a.test/",)"
      R"("nextAction":"Inspect the final step data and decide the next workflow step."})";
  const std::string good = response_with(summary + R"(,"sessions":[["s1"]],"steps":[)" + step0 + "," + step1_head +
                                         R"(,"data":null,"error":{"message":"gone","code":"BROWSER_ACTION_FAILED"}}])");
  auto v = json::parse(good);
  ASSERT_TRUE(v);
  auto r = json::from_value<LocalBridgeBatchResponse>(std::move(*v));
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->steps.size(), 2u);
  // An explicit "data":null reads as absent, not as a stored null value.
  EXPECT_FALSE(r->steps[1].data.has_value());
  ASSERT_TRUE(r->steps[1].error.has_value());
  // display() joins a text for the code with the message, giving "browser action failed: gone" for
  // BROWSER_ACTION_FAILED.
  EXPECT_EQ(r->steps[1].error->display(), "browser action failed: gone");
  EXPECT_EQ(json::to_compact(*r->workflow_summary->failed_step),
            R"({"index":1,"type":"performAction","errorCode":"BROWSER_ACTION_FAILED"})");
  // The written step shows the session as an object and the data keys reordered to "a" then "b",
  // while the values inside the data are kept.
  EXPECT_EQ(json::to_compact(r->steps[0]),
            R"({"index":0,"id":"r","type":"read","status":"success","startedAt":1000,"endedAt":1200,)"
            R"("elapsedMs":200,"timeoutMs":60000,"summary":["read ok"],"session":{"sessionId":"s1","label":"main"},)"
            R"("data":{"a":null,"b":[1,"x",true]}})");
  // The pretty text reads back to the same record.
  auto back = json::from_text<LocalBridgeBatchResponse>(json::to_pretty(*r));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, *r);

  // Each bad input fails on the member shown even when required members are missing, so type and
  // range errors come before the missing-member check. 4294967296 is 2^32, one past the largest
  // u32. Negative and fractional values are refused for unsigned members.
  const Case bad[] = {
      {R"({"schemaVersion":"v","status":"s","stopReason":"r","startedAt":1,"endedAt":1,"elapsedMs":0,)"
       R"("timeoutMs":1,"stepCount":0,"completedStepCount":0})",
       "error: missing field `stopOnError`"},
      {R"({"schemaVersion":"v","status":"s","stopReason":null})", "error: invalid type: null, expected a string"},
      {R"({"stepCount":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
      {R"({"completedStepCount":-1})", "error: invalid value: integer `-1`, expected u32"},
      {R"({"startedAt":1.5})", "error: invalid type: floating point `1.5`, expected u64"},
      {R"({"stopOnError":1})", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"summary":null})", "error: invalid type: null, expected a sequence"},
  };
  for (const auto& c : bad) EXPECT_EQ(via_value<LocalBridgeBatchResponse>(c.input), c.expected) << c.input;
  // An unknown error code inside a step result fails the whole response, and the message lists
  // every accepted code.
  EXPECT_EQ(via_value<LocalBridgeBatchResponse>(
                response_with(R"("steps":[)" + step1_head + R"(,"error":{"code":"GONE"}}])")),
            "error: unknown variant `GONE`, expected one of `BRIDGE_NOT_CONNECTED`, `EXTENSION_NOT_CONNECTED`, "
            "`BROWSER_COMMAND_TIMEOUT`, `COMMAND_RESULT_UNKNOWN`, `SENSITIVE_DOMAIN_BLOCKED`, `PAGE_READ_FAILED`, "
            "`SCREENSHOT_CAPTURE_FAILED`, `ACTION_ELEMENTS_FAILED`, `PAGE_REGIONS_FAILED`, "
            "`BROWSER_ACTION_FAILED`, `BROWSER_SCROLL_FAILED`, `VISUAL_WAIT_FAILED`, `SESSION_LIST_FAILED`, "
            "`SESSION_CLOSE_FAILED`, `TAB_LIST_FAILED`, `BIND_TAB_FAILED`, `UNBIND_TAB_FAILED`, "
            "`INVALID_REQUEST`, `PAYLOAD_TOO_LARGE`, `UNAUTHENTICATED`, `INTERNAL_ERROR`");
  // A session summary in object form needs sessionId; a url alone is not enough.
  EXPECT_EQ(via_value<LocalBridgeBatchResponse>(response_with(R"("sessions":[{"url":"u"}])")),
            "error: missing field `sessionId`");
}

TEST(BatchResponse, StepDataKeepsAnyValueButNull) {
  // Every value except null is kept as data and written back unchanged, including 0, false and an
  // empty object.
  const char* const values[] = {"null", "{}", "[1,2]", R"("text")", "0", "-3", "2.5", "false"};
  for (const char* value : values) {
    const std::string head =
        R"({"index":0,"type":"read","status":"success","startedAt":1,"endedAt":2,"elapsedMs":1,"timeoutMs":5)";
    // summary is always written as [], while data is written only for non-null values, so a null
    // data value leaves the head followed only by the empty summary.
    const std::string expected = head + R"(,"summary":[])" + (std::string(value) == "null" ? "" : std::string(",\"data\":") + value) + "}";
    EXPECT_EQ(via_value<LocalBridgeBatchStepResult>(head + ",\"data\":" + value + "}"), expected) << value;
  }
}

// The shortest array of each result record, one element less, and one too many.
TEST(BatchResults, ArrayFormsNeedTheirLeadingKeys) {
  // The function pointer lets one table hold via_value of different record types.
  struct ArrayCase {
    std::string (*read)(std::string_view);
    const char* input;
    const char* expected;
  };
  // The accepted array length runs from the required leading members up to the full member count.
  // For example, a step result takes 8 to 12 elements, a response 10 to 14, a workflow summary 5
  // to 11 and a session summary 1 to 4. A short array reports the full count, and a long one
  // reports "expected fewer elements in array".
  const ArrayCase cases[] = {
      {&via_value<LocalBridgeBatchSessionSummary>, R"(["s"])", R"({"sessionId":"s"})"},
      {&via_value<LocalBridgeBatchSessionSummary>, "[]",
       "error: invalid length 0, expected struct LocalBridgeBatchSessionSummary with 4 elements"},
      {&via_value<LocalBridgeBatchSessionSummary>, R"(["s",null,null,null,null])",
       "error: invalid length 5, expected fewer elements in array"},
      {&via_value<LocalBridgeWorkflowFailedStep>, R"([2,null,"read"])", R"({"index":2,"type":"read"})"},
      {&via_value<LocalBridgeWorkflowFailedStep>, "[2]",
       "error: invalid length 2, expected struct LocalBridgeWorkflowFailedStep with 4 elements"},
      {&via_value<LocalBridgeWorkflowSummary>, R"(["v","failed","step_failed",2,1])",
       R"({"schemaVersion":"v","status":"failed","stopReason":"step_failed","stepCount":2,"completedStepCount":1})"},
      {&via_value<LocalBridgeWorkflowSummary>, R"(["v","failed","step_failed",2])",
       "error: invalid length 4, expected struct LocalBridgeWorkflowSummary with 11 elements"},
      {&via_value<LocalBridgeBatchStepResult>, R"([0,null,"read","success",1,2,1,5])",
       R"({"index":0,"type":"read","status":"success","startedAt":1,"endedAt":2,"elapsedMs":1,"timeoutMs":5,)"
       R"("summary":[]})"},
      {&via_value<LocalBridgeBatchStepResult>, R"([0,null,"read","success",1,2,1])",
       "error: invalid length 7, expected struct LocalBridgeBatchStepResult with 12 elements"},
      {&via_value<LocalBridgeBatchStepResult>, R"([0,null,"read","success",1,2,1,5,[],null,null,null,null])",
       "error: invalid length 13, expected fewer elements in array"},
      {&via_value<LocalBridgeBatchResponse>, R"(["v","success","completed",1,2,1,5,false,0,0])",
       R"({"schemaVersion":"v","status":"success","stopReason":"completed","startedAt":1,"endedAt":2,)"
       R"("elapsedMs":1,"timeoutMs":5,"stopOnError":false,"stepCount":0,"completedStepCount":0,"summary":[],)"
       R"("sessions":[],"steps":[]})"},
      {&via_value<LocalBridgeBatchResponse>, R"(["v","success","completed",1,2,1,5,false,0])",
       "error: invalid length 9, expected struct LocalBridgeBatchResponse with 14 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace tarmel::protocol

// ---------------------------------------------------------------- record_probe

namespace tarmel::protocol {
namespace {

// Runs the program named by RECORD_PROBE with --list and checks that each protocol and registry
// record name appears on its own line of the output.
TEST(ProtocolProbe, ListsEveryRequestMessageBatchMediaAndRegistryRecord) {
  const char* probe = std::getenv("RECORD_PROBE");
  // Without the variable there is no program to run, so the test is skipped rather than failed.
  if (probe == nullptr) GTEST_SKIP() << "RECORD_PROBE is set when run under ctest";
  // A leading newline lets the first output line match the "\n" + name + "\n" pattern like every
  // other line.
  std::string listed = "\n";
  {
    // The path is wrapped in single quotes for the shell, and pclose as the deleter closes the
    // pipe when this block ends, before the search below.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen((std::string("'") + probe + "' --list").c_str(), "r"), &pclose);
    ASSERT_NE(p, nullptr);
    char buf[4096];
    // fread returns 0 at end of output, which ends the loop; each chunk is appended by its actual
    // length n.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) listed.append(buf, n);
  }
  // The names are checked only for presence, so the program may list other records too.
  const char* const names[] = {
      "WindowMode", "OperationSurface", "BrowserOperationOptions", "SearchEngine", "SearchRequest", "ReadFormat",
      "ReadRequest", "ActionCandidatesRequest", "RegionRetrievalRequest", "BrowserActionRequest",
      "BrowserScrollRequest", "VisualChangeWaitRequest", "ListTabsRequest", "BindTabRequest", "UnbindTabRequest",
      "DownloadImagesRequest", "DownloadImagesPage", "DownloadedImage", "DownloadImagesResponse",
      "CaptureScreenshotRequest", "CaptureScreenshotEvidence", "CapturedScreenshot", "CaptureScreenshotResponse",
      "LocalBridgeBatchRequest", "LocalBridgeBatchStep", "LocalBridgeBatchCommand", "LocalBridgeRequest",
      "LocalBridgeEnvelope", "LocalBridgeResponse", "LocalBridgeBatchResponse", "LocalBridgeWorkflowSummary",
      "LocalBridgeWorkflowFailedStep", "LocalBridgeBatchSessionSummary", "LocalBridgeBatchStepResult",
      "BridgeRegistry", "BridgeRegistryEntry",
  };
  // Matching with newlines on both sides stops a name from matching inside a longer one. As a
  // result, a name on the last output line counts only if the output ends with a newline.
  for (const char* name : names) EXPECT_NE(listed.find(std::string("\n") + name + "\n"), std::string::npos) << name;
}

}  // namespace
}  // namespace tarmel::protocol

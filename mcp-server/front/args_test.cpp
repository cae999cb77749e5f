/*
 * Checks that the tool argument readers accept and refuse JSON exactly as expected, message for
 * message, and that the option normalisers give the right value or message. Case tables pair a
 * reader, an arguments text and the expected outcome. read_message turns each read into "ok" or
 * its message, and run adds the "invalid arguments: " prefix to expected failures before
 * comparing. read_ok hands back a read record so that fields, action normalisation and scroll
 * merging can be checked. The browser tests set and clear TARMEL_BROWSER, so they change process
 * state while they run.
 */
#include "mcp-server/front/args.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "mcp-server/front/normalize.hpp"

namespace tarmel::mcp {
namespace {

// The arguments as the request reader hands them over: parsed into a value, a
// repeated key already reduced to its last value.
json::JsonValue args(std::string_view text) {
  // A text that does not parse fails here and then reads as null, so the record check fails as
  // well and names the text.
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : json::JsonValue();
}

template <class T>
std::string read_message(std::string_view text) {
  auto r = parse_tool_args<T>(args(text));
  if (r) return "ok";
  // Every refusal must carry INVALID_PARAMS, RPC code -32602 and the fixed next action; only the
  // message differs from case to case.
  const McpServerError& e = r.error();
  EXPECT_EQ(e.code, "INVALID_PARAMS");
  EXPECT_EQ(e.rpc_code, -32602);
  EXPECT_EQ(e.next_action, "Fix the tool arguments according to the tool input schema.");
  return e.message;
}

template <class T>
T read_ok(std::string_view text) {
  auto r = parse_tool_args<T>(args(text));
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  // A failed read yields a default record, so later checks fail on values instead of crashing.
  return r.ok() ? std::move(*r) : T{};
}

struct Case {
  // Any reader of the kRead family fits here, so one table can mix record types.
  std::string (*read)(std::string_view);
  const char* arguments;
  const char* message;  // after "invalid arguments: ", or "ok"
};

void run(const Case* first, const Case* last) {
  for (const Case* c = first; c != last; ++c) {
    // "ok" stays as it is, and any other expected text gets the reader's prefix: "missing field
    // `url`" becomes "invalid arguments: missing field `url`".
    const std::string want = std::string_view(c->message) == "ok" ? "ok" : "invalid arguments: " + std::string(c->message);
    EXPECT_EQ(c->read(c->arguments), want) << c->arguments;
  }
}
// Deduces the table length, so each test can pass its array alone.
template <std::size_t N>
void run(const Case (&cases)[N]) {
  run(cases, cases + N);
}

// One reader per argument record, as function pointers that fit Case.
constexpr auto kRead = &read_message<ReadRenderedPageArgs>;
constexpr auto kContinue = &read_message<ContinueRenderedPageArgs>;
constexpr auto kClose = &read_message<CloseReadSessionArgs>;
constexpr auto kSessions = &read_message<ListReadSessionsArgs>;
constexpr auto kDiagnose = &read_message<DiagnoseBrowserBridgeArgs>;
constexpr auto kTabs = &read_message<ListTabsArgs>;
constexpr auto kBind = &read_message<BindTabArgs>;
constexpr auto kUnbind = &read_message<UnbindTabArgs>;
constexpr auto kActions = &read_message<GetActionableElementsArgs>;
constexpr auto kRegions = &read_message<GetPageRegionsArgs>;
constexpr auto kSearch = &read_message<SearchRenderedArgs>;
constexpr auto kImages = &read_message<DownloadPageImagesArgs>;
constexpr auto kShot = &read_message<CaptureScreenshotArgs>;
constexpr auto kPerform = &read_message<PerformBrowserActionArgs>;
constexpr auto kScroll = &read_message<ScrollRenderedPageArgs>;
constexpr auto kWait = &read_message<WaitForVisualChangeArgs>;
constexpr auto kBatch = &read_message<RunBatchArgs>;
constexpr auto kSuggest = &read_message<SuggestionsArgs>;

TEST(McpToolArgs, MissingWrongTypeAndWrongValue) {
  // Field names are case-sensitive, so "URL" leaves url missing. A null browser is a valid unset
  // value, and unknown keys such as "timeout" are ignored. Integer fields never accept floats,
  // even 2.0 or 1e3, and values must fit the type: 4294967296 fails u32, and 2^64 - 1 fits u64
  // while 2^64 is read as a float. screens 0 passes the reader because limits apply later. A
  // record needs an object or an array, never null or a string.
  const Case cases[] = {
      {kRead, "{}", "missing field `url`"},
      {kRead, R"({"URL":"u"})", "missing field `url`"},
      {kRead, R"({"url":null})", "invalid type: null, expected a string"},
      {kRead, R"({"url":"u","browser":null,"timeout":"x"})", "ok"},
      // Keys in byte order: browser before url, screens before url.
      {kRead, R"({"url":5,"browser":7})", "invalid type: integer `7`, expected a string"},
      {kRead, R"({"url":5,"screens":"3"})", "invalid type: string \"3\", expected u32"},
      {kRead, R"({"url":"u","screens":-1})", "invalid value: integer `-1`, expected u32"},
      {kRead, R"({"url":"u","screens":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {kRead, R"({"url":"u","screens":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {kRead, R"({"url":"u","screens":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {kRead, R"({"url":"u","screens":0})", "ok"},
      {kRead, R"({"url":"u","reuseTab":"true"})", "invalid type: string \"true\", expected a boolean"},
      {kRead, R"({"url":"u","timeoutMs":18446744073709551615})", "ok"},
      {kRead, R"({"url":"u","timeoutMs":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {kRead, R"({"url":"u\"\\"})", "ok"},
      {kRead, R"({"url":["u"]})", "invalid type: sequence, expected a string"},
      {kRead, R"({"url":{"a":1}})", "invalid type: map, expected a string"},
      {kRead, R"({"url":true})", "invalid type: boolean `true`, expected a string"},
      {kRead, "null", "invalid type: null, expected struct ReadRenderedPageArgs"},
      {kRead, R"("u")", "invalid type: string \"u\", expected struct ReadRenderedPageArgs"},
      {kBind, "null", "invalid type: null, expected struct BindTabArgs"},
      {kBind, "{}", "ok"},
      {kUnbind, "{}", "ok"},
      {kShot, "{}", "ok"},
      {kShot, "null", "invalid type: null, expected struct CaptureScreenshotArgs"},
      {kContinue, R"({"url":"u"})", "missing field `sessionId`"},
      {kClose, R"({"sessionId":"s","windowMode":1})", "ok"},
      {kRegions, R"({"sessionId":"s","includeRoles":[]})", "ok"},
      {kRegions, R"({"sessionId":"s","includeRoles":"main"})", "invalid type: string \"main\", expected a sequence"},
      {kRegions, R"({"sessionId":"s","excludeRoles":["a",2]})", "invalid type: integer `2`, expected a string"},
      {kRegions, R"({"sessionId":"s","maxResults":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {kImages, R"({"url":"u","minSize":-5,"max":-1})", "invalid value: integer `-1`, expected u32"},
      {kImages, R"({"url":"u","formats":null,"windowMode":1})", "ok"},
      {kTabs, R"({"windowMode":1})", "ok"},
      {kTabs, R"({"browser":1})", "invalid type: integer `1`, expected a string"},
      // Texts of any value pass the reader; their meaning is checked later.
      {kRead, R"({"url":"u","format":"compact","browser":"Edge"})", "ok"},
      {kActions, R"({"sessionId":"s","detail":"Full"})", "ok"},
  };
  run(cases);
}

TEST(McpToolArgs, WindowOptionsAreReadAfterTheRecordsOwnKeys) {
  // The four window options are checked only after every key of the record itself, wherever they
  // stand in the text. With windowMode 1 and no url, the missing url wins, and a bad screens beats
  // a bad windowMode. A nested key such as zzz.screens is not read at all.
  const Case cases[] = {
      {kRead, R"({"url":"u","windowMode":1})", "invalid type: integer `1`, expected a string"},
      {kRead, R"({"windowMode":1})", "missing field `url`"},
      {kRead, R"({"windowMode":1,"zzz":{"screens":-1},"screens":-1})", "invalid value: integer `-1`, expected u32"},
      // Among themselves in key order: idempotencyKey, surface, targetId, windowMode.
      {kRead, R"({"url":"u","windowMode":1,"idempotencyKey":2})", "invalid type: integer `2`, expected a string"},
      {kSearch, R"({"query":"q","targetId":false,"surface":[]})", "invalid type: sequence, expected a string"},
      {kSearch, R"({"query":"q","windowMode":"Sideways","surface":null})", "ok"},
      {kPerform, R"({"sessionId":"s","actionId":"a","targetId":3})", "invalid type: integer `3`, expected a string"},
      {kShot, R"({"windowMode":1})", "invalid type: integer `1`, expected a string"},
      {kContinue, R"({"sessionId":"s","idempotencyKey":{}})", "invalid type: map, expected a string"},
      // Records without the options do not read them; bind and unbind have a targetId of their own.
      {kImages, R"({"url":"u","surface":1})", "ok"},
      {kBind, R"({"targetId":1})", "invalid type: integer `1`, expected a string"},
      {kUnbind, R"({"targetId":1})", "invalid type: integer `1`, expected a string"},
  };
  run(cases);

  // The reader keeps option texts verbatim, spaces and case included, and ignores the extra key;
  // trimming and matching happen at dispatch.
  auto a = read_ok<ReadRenderedPageArgs>(
      R"({"url":"u","windowMode":" Foreground ","surface":"owned","targetId":"t","idempotencyKey":"k","other":1})");
  EXPECT_EQ(a.window.window_mode, " Foreground ");
  EXPECT_EQ(a.window.surface, "owned");
  EXPECT_EQ(a.window.target_id, "t");
  EXPECT_EQ(a.window.idempotency_key, "k");
  // The last of a repeated key counts.
  auto last = read_ok<ReadRenderedPageArgs>(R"({"url":"first","url":"second","windowMode":"a","windowMode":"b"})");
  EXPECT_EQ(last.url, "second");
  EXPECT_EQ(last.window.window_mode, "b");
}

TEST(McpToolArgs, ArrayFormsAndTheirLengths) {
  // In array form the fields come by position, and the expected count is the record's field count:
  // too few elements names the count, and too many asks for fewer. CloseReadSessionArgs has two
  // fields, so ["s"] is short and ["s",null,3] is long. Each position keeps its type check, so
  // [null,null] refuses a null sessionId.
  const Case cases[] = {
      {kClose, R"(["s"])", "invalid length 1, expected struct CloseReadSessionArgs with 2 elements"},
      {kClose, R"(["s",null])", "ok"},
      {kClose, R"(["s",null,3])", "invalid length 3, expected fewer elements in array"},
      {kClose, R"([null,null])", "invalid type: null, expected a string"},
      {kClose, R"([1,"edge",3])", "invalid type: integer `1`, expected a string"},
      {kTabs, "[]", "invalid length 0, expected struct ListTabsArgs with 1 element"},
      {kTabs, "[null]", "ok"},
      {kSessions, "[]", "invalid length 0, expected struct ListReadSessionsArgs with 1 element"},
      {kDiagnose, R"(["edge",1])", "invalid length 2, expected fewer elements in array"},
      {kBind, "[null,null,null,null,null]", "invalid length 5, expected struct BindTabArgs with 6 elements"},
      {kBind, R"([null,"t",7,1,1000,"text"])", "ok"},
      {kUnbind, "[null,null]", "invalid length 2, expected struct UnbindTabArgs with 3 elements"},
      {kActions, R"(["s"])", "invalid length 1, expected struct GetActionableElementsArgs with 3 elements"},
      {kRegions, R"(["s",null,null,null,null,null])",
       "invalid length 6, expected struct GetPageRegionsArgs with 7 elements"},
      {kImages, R"(["u"])", "invalid length 1, expected struct DownloadPageImagesArgs with 16 elements"},
      {kImages, R"(["u",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])", "ok"},
      {kScroll, R"(["s",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 16, expected struct ScrollRenderedPageArgs with 17 elements"},
      {kScroll, R"(["s",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])", "ok"},
      {kScroll, R"(["s",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 18, expected fewer elements in array"},
      {kScroll, R"({"sessionId":"s","advanced":[true]})",
       "invalid length 1, expected struct ScrollAdvancedArgs with 6 elements"},
      {kScroll, R"({"sessionId":"s","advanced":[true,null,null,500,2,"end"]})", "ok"},
      {kWait, R"(["s",null,null,null,null,null])",
       "invalid length 6, expected struct WaitForVisualChangeArgs with 7 elements"},
      {kBatch, R"([[]])", "invalid length 1, expected struct RunBatchArgs with 5 elements"},
      {kBatch, R"([[],null,null,null,null])", "ok"},
      {kSuggest, R"(["google"])", "invalid length 1, expected struct SuggestionsArgs with 5 elements"},
      {kSuggest, R"(["google",["shoes"],null,null,null])", "ok"},
      // The records that carry window options take no array at all.
      {kRead, R"(["u"])", "invalid type: sequence, expected struct ReadRenderedPageArgs"},
      {kContinue, "[]", "invalid type: sequence, expected struct ContinueRenderedPageArgs"},
      {kSearch, R"(["q"])", "invalid type: sequence, expected struct SearchRenderedArgs"},
      {kShot, "[]", "invalid type: sequence, expected struct CaptureScreenshotArgs"},
      {kPerform, R"(["s","a"])", "invalid type: sequence, expected struct PerformBrowserActionArgs"},
  };
  run(cases);
  // Positions two, three and five of the bind array land in targetId, tabId and timeoutMs.
  auto bind = read_ok<BindTabArgs>(R"([null,"t",7,1,1000,"text"])");
  EXPECT_EQ(bind.target_id, "t");
  EXPECT_EQ(bind.tab_id, 7u);
  EXPECT_EQ(bind.timeout_ms, 1000u);
}

TEST(McpToolArgs, ActionVariants) {
  // action is tagged by its kind, matched exactly and only in lower case. The object form needs
  // kind even when empty and ignores keys the variant lacks, such as text on check. In the array
  // form the first element is the kind and the count excludes it, so ["fill"] is short by one and
  // ["click",1] is long by one.
  const Case cases[] = {
      {kPerform, R"({"actionId":"a"})", "missing field `sessionId`"},
      {kPerform, "{}", "missing field `sessionId`"},
      {kPerform, R"({"sessionId":"s"})", "missing field `actionId`"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":null})", "ok"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":{}})", "missing field `kind`"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":[]})", "missing field `kind`"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":{"kind":5}})",
       "invalid type: integer `5`, expected variant identifier"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":{"kind":"tap"}})",
       "unknown variant `tap`, expected one of `click`, `fill`, `type`, `press`, `select`, `check`, `uncheck`, "
       "`open`, `close`"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":{"kind":"Click"}})",
       "unknown variant `Click`, expected one of `click`, `fill`, `type`, `press`, `select`, `check`, `uncheck`, "
       "`open`, `close`"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":"click"})",
       "invalid type: string \"click\", expected internally tagged enum BrowserActionInput"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":true})",
       "invalid type: boolean `true`, expected internally tagged enum BrowserActionInput"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":{"kind":"fill"}})", "missing field `text`"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":{"kind":"press","text":"x"}})", "missing field `key`"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":{"kind":"select"}})", "missing field `option`"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":{"kind":"type","text":null}})",
       "invalid type: null, expected a string"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":{"kind":"check","text":"ignored","n":[1]}})", "ok"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":["fill"]})",
       "invalid length 0, expected struct variant BrowserActionInput::Fill with 1 element"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":["select"]})",
       "invalid length 0, expected struct variant BrowserActionInput::Select with 1 element"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":["fill","x","y"]})",
       "invalid length 2, expected 1 element in sequence"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":["click",1]})",
       "invalid length 1, expected 0 elements in sequence"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":["press",5]})", "invalid type: integer `5`, expected a string"},
      {kPerform, R"({"sessionId":"s","actionId":"a","action":["click"]})", "ok"},
  };
  run(cases);
}

// What the branch of web_perform_browser_action makes of a read record.
std::string normalized(std::string_view text) {
  // Reads the record, then runs the dispatch normaliser and prints the value and key it kept, or
  // its message.
  auto a = read_ok<PerformBrowserActionArgs>(text);
  auto n = normalize_perform_action_input(std::move(a.action), std::move(a.value), std::move(a.key));
  if (!n) return "error: " + n.error().message;
  return "value=" + n->value.value_or("<unset>") + " key=" + n->key.value_or("<unset>");
}

TEST(McpToolArgs, ActionNormalised) {
  // Select's option and the text of fill or type become the value, and press's key becomes the
  // key; check and click carry neither. Any flat value or key, even an empty one, conflicts with a
  // typed action, and a flat value is kept untrimmed.
  const struct {
    const char* arguments;
    const char* outcome;
  } cases[] = {
      {R"({"action":{"kind":"fill","text":"hello"}})", "value=hello key=<unset>"},
      {R"({"action":["fill","hello"]})", "value=hello key=<unset>"},
      {R"({"action":{"kind":"type","text":"t"}})", "value=t key=<unset>"},
      {R"({"action":{"kind":"press","key":"Enter"}})", "value=<unset> key=Enter"},
      {R"({"action":{"kind":"select","option":"Large"}})", "value=Large key=<unset>"},
      {R"({"action":{"kind":"check","text":"x"}})", "value=<unset> key=<unset>"},
      {R"({"action":["click"]})", "value=<unset> key=<unset>"},
      {R"({"action":{"kind":"click"},"value":""})",
       "error: pass either the typed `action` object or the deprecated flat `value`/`key`, not both"},
      {R"({"action":{"kind":"click"},"key":"k"})",
       "error: pass either the typed `action` object or the deprecated flat `value`/`key`, not both"},
      {R"({"action":null,"value":"x"})", "value=x key=<unset>"},
      {R"({"value":" v ","key":"k"})", "value= v  key=k"},
  };
  for (const auto& c : cases) {
    std::string text(c.arguments);
    // Each case is completed with the two required ids inserted after the opening brace, so the
    // table lists only the action part.
    text.insert(1, R"("sessionId":"s","actionId":"a",)");
    EXPECT_EQ(normalized(text), c.outcome) << c.arguments;
  }
}

TEST(McpToolArgs, ScrollWaitAndBatch) {
  // deltaX and deltaY must fit a signed 32-bit integer, so 2147483647 passes and 2147483648 fails.
  // maxAttempts is type-checked both at top level and under advanced, and mode passes as any text.
  // Batch steps are read down to their type and params, so an unknown type lists the eleven known
  // ones and a read step without url fails; an empty steps list passes here.
  const Case cases[] = {
      {kScroll, "{}", "missing field `sessionId`"},
      {kScroll, R"({"sessionId":"s","deltaX":-5,"deltaY":2147483647})", "ok"},
      {kScroll, R"({"sessionId":"s","deltaX":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {kScroll, R"({"sessionId":"s","deltaY":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {kScroll, R"({"sessionId":"s","deltaY":1.0})", "invalid type: floating point `1.0`, expected i32"},
      {kScroll, R"({"sessionId":"s","maxAttempts":-1})", "invalid value: integer `-1`, expected u32"},
      {kScroll, R"({"sessionId":"s","advanced":{"maxAttempts":-1}})", "invalid value: integer `-1`, expected u32"},
      {kScroll, R"({"sessionId":"s","advanced":"x"})", "invalid type: string \"x\", expected struct ScrollAdvancedArgs"},
      {kScroll, R"({"sessionId":"s","mode":"anything"})", "ok"},
      {kWait, R"({"sessionId":"s"})", "ok"},
      {kWait, R"({"visualChange":1})", "invalid type: integer `1`, expected a boolean"},
      {kWait, R"({"text":"t"})", "missing field `sessionId`"},
      {kBatch, "{}", "missing field `steps`"},
      {kBatch, R"({"steps":null})", "invalid type: null, expected a sequence"},
      {kBatch, R"({"steps":[]})", "ok"},
      {kBatch, R"({"steps":[{"type":"read","params":{"url":"u"}},{"id":"c","type":"closeSession","sessionId":"x"}]})",
       "ok"},
      {kBatch, R"({"steps":[{"type":"read","params":{"url":"u"}},{"type":"bogus"}]})",
       "unknown variant `bogus`, expected one of `read`, `search`, `downloadImages`, `captureScreenshot`, "
       "`getActionableElements`, `getPageRegions`, `performAction`, `scroll`, `waitForVisualChange`, "
       "`listSessions`, `closeSession`"},
      {kBatch, R"({"steps":[{"type":"read","params":{}}]})", "missing field `url`"},
      {kBatch, R"({"steps":["read"]})", "invalid type: string \"read\", expected struct LocalBridgeBatchStep"},
      {kBatch, R"({"steps":[],"stopOnError":"no"})", "invalid type: string \"no\", expected a boolean"},
  };
  run(cases);

  auto batch = read_ok<RunBatchArgs>(R"({"steps":[{"id":"r","type":"read","params":{"url":"u","screens":2}}]})");
  ASSERT_EQ(batch.steps.size(), 1u);
  // A step keeps its id, and its type can be read through command.type().
  EXPECT_EQ(batch.steps[0].id, "r");
  EXPECT_EQ(batch.steps[0].command.type(), "read");
}

TEST(McpToolArgs, ScrollAdvancedMerge) {
  // Each case lists only the fields the merge should produce; all others must stay at their
  // defaults.
  const struct {
    const char* arguments;
    ScrollAdvancedArgs merged;
  } cases[] = {
      {R"({"advanced":{"block":"center"},"block":"start"})", {.block = "center"}},
      {R"({"advanced":{"exact":false},"exact":true})", {.exact = false}},
      {R"({"advanced":{},"waitAfterScrollMs":500})", {.wait_after_scroll_ms = 500}},
      {R"({"advanced":null,"frameId":"main","maxAttempts":3})", {.frame_id = "main", .max_attempts = 3}},
      {R"({"advanced":{"scrollerId":"in"},"scrollerId":"out","block":"end"})", {.scroller_id = "in", .block = "end"}},
      {R"({"advanced":[null,null,null,null,4,null],"maxAttempts":9})", {.max_attempts = 4}},
  };
  for (const auto& c : cases) {
    std::string text(c.arguments);
    text.insert(1, R"("sessionId":"s",)");
    // For each field, advanced wins when it sets a value and the top level fills the rest. In
    // array form, advanced's fifth position is maxAttempts, so 4 beats the top-level 9.
    EXPECT_EQ(flatten_scroll_advanced(read_ok<ScrollRenderedPageArgs>(text)), c.merged) << c.arguments;
  }
}

TEST(McpToolArgs, Suggestions) {
  // engine must be a string, but any text passes the reader, "Google" included. The three optional
  // fields accept null, and timeoutMs must fit u64.
  const Case cases[] = {
      {kSuggest, R"({"keywords":["a"]})", "missing field `engine`"},
      {kSuggest, R"({"engine":"google"})", "missing field `keywords`"},
      {kSuggest, R"({"engine":null,"keywords":[]})", "invalid type: null, expected a string"},
      {kSuggest, R"({"engine":"Google","keywords":[]})", "ok"},
      {kSuggest, R"({"engine":"google","keywords":"shoes"})", "invalid type: string \"shoes\", expected a sequence"},
      {kSuggest, R"({"engine":"google","keywords":[],"marketplace":null,"language":null,"timeoutMs":null})", "ok"},
      {kSuggest, R"({"engine":"google","keywords":[],"timeoutMs":-1})", "invalid value: integer `-1`, expected u64"},
      {kSuggest, R"({"engine":"google","keywords":[],"language":5})", "invalid type: integer `5`, expected a string"},
  };
  run(cases);
}

// The normalisers' messages.
std::string outcome(const McpServerError& e) {
  // Checks the normalisers' error code and RPC code, then prints the message.
  EXPECT_EQ(e.code, "INVALID_PARAMS");
  EXPECT_EQ(e.rpc_code, -32602);
  return "error: " + e.message;
}
template <class F>
std::string normalise(F f, std::optional<std::string> text) {
  // Wraps a normaliser so that each outcome reads as "ok" or "error: " followed by the message.
  auto r = f(text);
  return r ? "ok" : outcome(r.error());
}

TEST(McpNormalisers, DetailFormatEngine) {
  // Detail and format match exact lower-case words with no trimming, and their messages echo the
  // raw text. The engine is trimmed and lower-cased first, with DDG accepted for DuckDuckGo, and
  // its message echoes the lowered text, so " Yahoo " reports 'yahoo'. When absent, each takes its
  // default: compact, text and Google.
  const auto detail = [](const std::optional<std::string>& t) { return parse_response_detail(t); };
  const auto format = [](const std::optional<std::string>& t) { return parse_read_format(t); };
  const auto engine = [](const std::optional<std::string>& t) { return parse_search_engine(t); };
  EXPECT_EQ(*parse_response_detail(std::nullopt), ResponseDetail::Compact);
  EXPECT_EQ(*parse_response_detail("full"), ResponseDetail::Full);
  EXPECT_EQ(normalise(detail, "Full"), "error: unsupported response detail: Full");
  EXPECT_EQ(normalise(detail, " compact"), "error: unsupported response detail:  compact");
  EXPECT_EQ(normalise(detail, ""), "error: unsupported response detail: ");

  EXPECT_EQ(*parse_read_format(std::nullopt), protocol::read::ReadFormat::Text);
  EXPECT_EQ(*parse_read_format("chunks"), protocol::read::ReadFormat::Chunks);
  EXPECT_EQ(*parse_read_format("json"), protocol::read::ReadFormat::Json);
  EXPECT_EQ(normalise(format, "compact"), "error: unsupported read format: compact");
  EXPECT_EQ(normalise(format, "JSON"), "error: unsupported read format: JSON");
  EXPECT_EQ(normalise(format, " json"), "error: unsupported read format:  json");
  EXPECT_EQ(normalise(format, ""), "error: unsupported read format: ");

  EXPECT_EQ(*parse_search_engine(std::nullopt), protocol::SearchEngine::Google);
  EXPECT_EQ(*parse_search_engine(" Google "), protocol::SearchEngine::Google);
  EXPECT_EQ(*parse_search_engine("DDG"), protocol::SearchEngine::DuckDuckGo);
  EXPECT_EQ(normalise(engine, " Yahoo "),
            "error: unsupported search engine 'yahoo', expected google, bing, duckduckgo, baidu, or sogou");
  EXPECT_EQ(normalise(engine, ""),
            "error: unsupported search engine '', expected google, bing, duckduckgo, baidu, or sogou");
}

TEST(McpNormalisers, BrowserArgAndEnvironment) {
  const auto browser = [](const std::optional<std::string>& t) { return parse_browser_arg(t); };
  // Clears the variable first, so results do not depend on the environment the tests run in.
  unsetenv("TARMEL_BROWSER");
  EXPECT_EQ(*parse_browser_arg(std::nullopt), std::nullopt);
  // The argument is trimmed but matched case-sensitively, and whitespace alone counts as no
  // argument.
  EXPECT_EQ(*parse_browser_arg(" edge "), bridge::BrowserKind::Edge);
  EXPECT_EQ(*parse_browser_arg("\t"), std::nullopt);
  EXPECT_EQ(normalise(browser, "Edge"),
            "error: unsupported browser 'Edge', expected chromium, chrome, edge, or brave");
  setenv("TARMEL_BROWSER", " brave ", 1);
  // An empty argument falls back to the variable, which is trimmed too, while a named browser
  // takes precedence over it.
  EXPECT_EQ(*parse_browser_arg(""), bridge::BrowserKind::Brave);
  EXPECT_EQ(*parse_browser_arg("chrome"), bridge::BrowserKind::Chrome);
  // A bad variable fails every call that has to fall back on it.
  setenv("TARMEL_BROWSER", "firefox", 1);
  EXPECT_EQ(normalise(browser, std::nullopt),
            "error: unsupported browser 'firefox', expected chromium, chrome, edge, or brave");
  // A valid argument never consults the variable, so the bad value does not matter here.
  EXPECT_EQ(*parse_browser_arg("chromium"), bridge::BrowserKind::Chromium);
  // Restores the cleared state for later tests.
  unsetenv("TARMEL_BROWSER");
}

TEST(McpNormalisers, OptionalText) {
  EXPECT_EQ(normalize_optional_str(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_optional_str(""), std::nullopt);
  // Multi-byte Unicode spaces count as space like tabs and newlines, so this text normalises to
  // unset.
  EXPECT_EQ(normalize_optional_str(" \t\n\xC2\xA0\xE3\x80\x80"), std::nullopt);
  // Trimming removes space at both ends and keeps the inner space of "tab 1".
  EXPECT_EQ(normalize_optional_str("\xE3\x80\x80 tab 1\xC2\xA0\r\n"), "tab 1");
}

}  // namespace
}  // namespace tarmel::mcp

/*
 * Checks what plan_tool_call builds before anything is sent, with arguments parsed from JSON text
 * by call_args. One table pairs each tool's arguments with the exact compact request and wait. A
 * second test covers the chosen detail, browser route, result path and output directory. A third
 * pairs bad arguments with the INVALID_PARAMS refusal each must produce. TARMEL_BROWSER is cleared
 * before every test, so a route comes from the arguments unless a test sets the variable itself.
 */
#include "mcp-server/tools/dispatch.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace tarmel::mcp {
namespace {

// Empty text yields a default JsonValue. Otherwise the text is parsed, and a parse failure is
// recorded as a test failure but still yields a default JsonValue, so the case runs on instead of
// crashing on a bad dereference.
json::JsonValue call_args(std::string_view text) {
  if (text.empty()) return json::JsonValue();  // a call without arguments
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(*v) : json::JsonValue();
}

// Keeps TARMEL_BROWSER out of the way for one test.
class NoBrowserEnv : public ::testing::Test {
 protected:
  // RequestsTheBranchesBuild asserts that no plan has a browser, which only holds while this
  // variable is absent.
  void SetUp() override { unsetenv("TARMEL_BROWSER"); }
};

using McpDispatch = NoBrowserEnv;

// Every wait in the table is the request's timeoutMs plus 10000 (120000 gives 130000, 1 gives
// 10001, 5 gives 10005), or 15000 when the request carries no timeout. The request text is
// compared exactly, so key order and every omitted default matter.
TEST_F(McpDispatch, RequestsTheBranchesBuild) {
  // The most steps a batch may have.
  std::string twenty_steps;
  // Every step after the first is preceded by a comma, giving a valid JSON array of twenty
  // identical listSessions steps.
  for (int i = 0; i < 20; ++i) twenty_steps += std::string(i ? "," : "") + R"({"type":"listSessions"})";
  const std::string twenty_arguments = R"({"steps":[)" + twenty_steps + "]}";
  // With no timeoutMs given, the batch gets timeoutMs 120000 ahead of the steps, which are copied
  // unchanged.
  const std::string twenty_request = R"({"type":"batch","params":{"timeoutMs":120000,"steps":[)" + twenty_steps + "]}}";
  struct Case {
    const char* tool;
    const char* arguments;
    const char* request;  // as sent, compact
    // What plan_tool_call stores in BridgePlan::wait_ms.
    std::uint64_t wait_ms;
  };
  // Limits seen here: a read's timeoutMs is clamped to 1..120000 and its screens to at least 1,
  // and continue caps screens at 10. A batch caps timeoutMs at 300000, and a read step inside a
  // batch gets screens 1 and timeoutMs 60000. Images cap timeoutMs at 180000 (90000 when absent),
  // maxSize at 20000000 and raise max 0 to 1. windowMode and surface are trimmed and lower-cased,
  // while sessionId " s " passes untrimmed. A blank targetId or idempotencyKey is dropped, and a
  // DDG engine builds a duckduckgo URL.
  const Case cases[] = {
      {"web_read_rendered_page", R"({"url":"https://e.test/","timeoutMs":999999,"windowMode":" Foreground "})",
       R"({"type":"read","params":{"url":"https://e.test/","screens":1,"timeoutMs":120000,"reuseTab":true,)"
       R"("format":"text","operation":{"windowMode":"foreground"}}})",
       130000},
      {"web_read_rendered_page",
       R"({"url":"u","timeoutMs":0,"screens":0,"reuseTab":false,"format":"json","surface":"Borrowed",)"
       R"("targetId":"  t1 ","idempotencyKey":"   "})",
       R"({"type":"read","params":{"url":"u","screens":1,"timeoutMs":1,"reuseTab":false,"format":"json",)"
       R"("operation":{"targetId":"t1","windowMode":"background","surface":"borrowed"}}})",
       10001},
      {"web_continue_rendered_page", R"({"sessionId":"s1","screens":11})",
       R"({"type":"read","params":{"url":"","screens":10,"timeoutMs":60000,"reuseTab":true,"sessionId":"s1",)"
       R"("format":"text","incremental":true,"operation":{"windowMode":"background"}}})",
       70000},
      {"web_get_actionable_elements", R"({"sessionId":" s "})",
       R"({"type":"getActionableElements","params":{"sessionId":" s "}})", 15000},
      {"web_get_page_regions", R"({"sessionId":"s","maxResults":0,"query":"price"})",
       R"({"type":"getPageRegions","params":{"sessionId":"s","query":"price","maxResults":0,"includeRoles":[],)"
       R"("excludeRoles":[]}})",
       15000},
      {"web_perform_browser_action", R"({"sessionId":"s","actionId":"a","action":{"kind":"press","key":"Enter"}})",
       R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","key":"Enter","timeoutMs":60000,)"
       R"("operation":{"windowMode":"background"}}})",
       70000},
      {"web_perform_browser_action",
       R"({"sessionId":"s","actionId":"a","value":"","policyConfirmationToken":"tok","timeoutMs":5})",
       R"({"type":"performAction","params":{"sessionId":"s","actionId":"a","value":"","timeoutMs":5,)"
       R"("policyConfirmationToken":"tok","operation":{"windowMode":"background"}}})",
       10005},
      {"web_wait_for_visual_change", R"({"sessionId":"s","visualChange":false,"urlPattern":"*/done"})",
       R"({"type":"waitForVisualChange","params":{"sessionId":"s","visualChange":false,"urlPattern":"*/done",)"
       R"("timeoutMs":60000}})",
       70000},
      {"web_scroll_rendered_page",
       R"({"sessionId":"s","mode":"delta","deltaY":-400,"block":"start","advanced":{"block":"center","maxAttempts":0}})",
       R"({"type":"scroll","params":{"sessionId":"s","mode":"delta","deltaY":-400,"maxAttempts":0,"block":"center",)"
       R"("screens":1,"timeoutMs":60000,"format":"text"}})",
       70000},
      {"web_run_batch", R"({"steps":[{"type":"listSessions"}],"stopOnError":false,"timeoutMs":999999})",
       R"({"type":"batch","params":{"timeoutMs":300000,"stopOnError":false,"steps":[{"type":"listSessions"}]}})",
       310000},
      {"web_run_batch", R"({"steps":[{"type":"read","params":{"url":"u"}}]})",
       R"({"type":"batch","params":{"timeoutMs":120000,"steps":[{"type":"read","params":{"url":"u","screens":1,)"
       R"("timeoutMs":60000}}]}})",
       130000},
      {"web_run_batch", twenty_arguments.c_str(), twenty_request.c_str(), 130000},
      {"web_close_read_session", R"({"sessionId":""})", R"({"type":"closeSession","sessionId":""})", 15000},
      {"web_list_read_sessions", "", R"({"type":"listSessions"})", 15000},
      {"web_list_read_sessions", "{}", R"({"type":"listSessions"})", 15000},
      {"web_search_rendered", R"({"query":"a b","engine":" DDG ","reuseTab":false})",
       R"({"type":"read","params":{"url":"https://duckduckgo.com/?q=a+b","screens":1,"timeoutMs":60000,)"
       R"("reuseTab":false,"format":"text","operation":{"windowMode":"background"}}})",
       70000},
      {"web_download_page_images", R"({"url":"u","timeoutMs":999999,"inlineBase64":true,"outputDir":""})",
       R"({"type":"downloadImages","params":{"url":"u","screens":10,"timeoutMs":180000,"maxSize":20000000,)"
       R"("max":50}})",
       190000},
      {"web_download_page_images",
       R"({"url":"u","screens":0,"max":0,"maxSize":30000000,"minWidth":10,"formats":["png"],"reuseTab":true,)"
       R"("includeBackgrounds":true,"minSize":0,"outputDir":"/tmp/x"})",
       R"({"type":"downloadImages","params":{"url":"u","screens":1,"reuseTab":true,"includeBackgrounds":true,)"
       R"("timeoutMs":90000,"formats":["png"],"minWidth":10,"minSize":0,"maxSize":20000000,"max":1}})",
       100000},
      {"web_capture_screenshot", R"({"url":"  ","sessionId":"s","inlineBase64":true})",
       R"({"type":"captureScreenshot","params":{"url":"  ","sessionId":"s","format":"png","maxScreens":20,)"
       R"("timeoutMs":60000,"operation":{"windowMode":"background"}}})",
       70000},
      {"web_list_tabs", "", R"({"type":"listTabs","params":{}})", 15000},
      {"web_bind_tab", R"({"tabId":0,"targetId":"   "})",
       R"({"type":"bindTab","params":{"tabId":0,"screens":1,"timeoutMs":60000,"format":"text"}})", 70000},
      {"web_unbind_tab", R"({"sessionId":" ","targetId":" t "})", R"({"type":"unbindTab","params":{"targetId":"t"}})",
       15000},
  };
  // Every case must produce a BridgePlan; none of these tools is routed to local work.
  for (const Case& c : cases) {
    auto planned = plan_tool_call(c.tool, call_args(c.arguments));
    ASSERT_TRUE(planned.ok()) << c.tool << " " << c.arguments << ": " << planned.error().message;
    // get_if returns null when the plan is a DiagnosePlan or SuggestPlan, and the ASSERT_NE below
    // then names the tool.
    const auto* p = std::get_if<BridgePlan>(&*planned);
    ASSERT_NE(p, nullptr) << c.tool;
    EXPECT_EQ(json::to_compact(p->request), c.request) << c.tool << " " << c.arguments;
    EXPECT_EQ(p->wait_ms, c.wait_ms) << c.tool << " " << c.arguments;
    // No case passes a browser argument and the environment was cleared, so no route may be
    // chosen.
    EXPECT_FALSE(p->browser.has_value());
  }
}

// Covers the plan fields beyond the request: detail, browser route, result path and output
// directory, plus the two local plans.
TEST_F(McpDispatch, DetailsRoutesAndResultPaths) {
  // The browser argument is trimmed before it is matched, so " edge " routes to Edge.
  auto regions =
      plan_tool_call("web_get_page_regions", call_args(R"({"sessionId":"s","detail":"full","browser":" edge "})"));
  ASSERT_TRUE(regions.ok());
  EXPECT_EQ(std::get<BridgePlan>(*regions).detail, ResponseDetail::Full);
  EXPECT_EQ(std::get<BridgePlan>(*regions).browser, bridge::BrowserKind::Edge);

  // With TARMEL_BROWSER set, a call without a browser argument takes the variable's browser. An
  // explicit browser argument still wins, as the diagnose call choosing chromium over brave shows.
  setenv("TARMEL_BROWSER", "brave", 1);
  auto tabs = plan_tool_call("web_list_tabs", call_args(""));
  ASSERT_TRUE(tabs.ok());
  EXPECT_EQ(std::get<BridgePlan>(*tabs).browser, bridge::BrowserKind::Brave);
  auto diagnose = plan_tool_call("web_diagnose_browser_bridge", call_args(R"({"browser":"chromium"})"));
  ASSERT_TRUE(diagnose.ok());
  EXPECT_EQ(std::get<DiagnosePlan>(*diagnose).browser, bridge::BrowserKind::Chromium);
  // Cleared again so that the picture calls below plan without an environment route.
  unsetenv("TARMEL_BROWSER");

  // A named outputDir is trimmed and marked not fresh, meaning it is used as given rather than
  // made new.
  auto images = plan_tool_call("web_download_page_images", call_args(R"({"url":"u","outputDir":"  out/dir "})"));
  ASSERT_TRUE(images.ok());
  const auto& ip = std::get<BridgePlan>(*images);
  EXPECT_EQ(ip.path, BridgePlan::Path::Images);
  ASSERT_TRUE(ip.output_dir.has_value());
  EXPECT_EQ(ip.output_dir->path, "out/dir");
  EXPECT_FALSE(ip.output_dir->fresh);

  // Without outputDir or inlineBase64, screenshots get the default directory, fresh, rooted at a
  // "tarmel-screenshots" path.
  auto shots = plan_tool_call("web_capture_screenshot", call_args(R"({"sessionId":"s"})"));
  ASSERT_TRUE(shots.ok());
  const auto& sp = std::get<BridgePlan>(*shots);
  EXPECT_EQ(sp.path, BridgePlan::Path::Screenshots);
  ASSERT_TRUE(sp.output_dir.has_value());
  EXPECT_TRUE(sp.output_dir->fresh);
  EXPECT_EQ(sp.output_dir->path.filename(), "tarmel-screenshots");

  // inlineBase64 true leaves output_dir unset, so the pictures come back in the reply.
  auto inline_shots = plan_tool_call("web_capture_screenshot", call_args(R"({"sessionId":"s","inlineBase64":true})"));
  ASSERT_TRUE(inline_shots.ok());
  EXPECT_FALSE(std::get<BridgePlan>(*inline_shots).output_dir.has_value());

  // Suggestions are local work; the plan carries the parsed arguments.
  auto suggest = plan_tool_call("web_get_search_suggestions", call_args(R"({"engine":"google","keywords":["a"]})"));
  ASSERT_TRUE(suggest.ok());
  EXPECT_EQ(std::get<SuggestPlan>(*suggest).args.keywords, std::vector<std::string>{"a"});
}

// Each refusal must happen in planning, so nothing reaches a bridge, and each carries the same
// error code, RPC code and next action.
TEST_F(McpDispatch, RefusalsBeforeAnythingIsSent) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* message;
  };
  // 21 steps that each point at a step 99 that does not exist. Because the expected message is
  // about the count, the step limit is checked before any reference.
  std::string many_steps = R"({"steps":[)";
  for (int i = 0; i < 21; ++i)
    many_steps += std::string(i ? "," : "") + R"({"type":"read","params":{"url":"$steps.99.x"}})";
  many_steps += "]}";
  const Case cases[] = {
      {"web_read_rendered_page", "", "invalid arguments: invalid type: null, expected struct ReadRenderedPageArgs"},
      {"web_read_rendered_page", R"({"url":"u","windowMode":""})",
       "unsupported windowMode '', expected background or foreground"},
      {"web_read_rendered_page", R"({"url":"u","windowMode":"Popup","surface":"x"})",
       "unsupported windowMode 'popup', expected background or foreground"},
      {"web_read_rendered_page", R"({"url":"u","surface":" OWNED? "})",
       "unsupported surface 'owned?', expected owned or borrowed"},
      // The browser is resolved first, the format last.
      {"web_read_rendered_page", R"({"url":"u","browser":"firefox","windowMode":"x","format":"md"})",
       "unsupported browser 'firefox', expected chromium, chrome, edge, or brave"},
      {"web_read_rendered_page", R"({"url":"u","format":" text"})", "unsupported read format:  text"},
      {"web_get_actionable_elements", R"({"sessionId":"s","detail":"Full"})", "unsupported response detail: Full"},
      {"web_perform_browser_action",
       R"({"sessionId":"s","actionId":"a","action":{"kind":"click"},"value":"v","windowMode":"x"})",
       "pass either the typed `action` object or the deprecated flat `value`/`key`, not both"},
      {"web_run_batch", R"({"steps":[]})", "batch requires at least one step"},
      {"web_run_batch", many_steps.c_str(), "batch supports at most 20 steps"},
      {"web_run_batch", R"({"steps":[{"id":"a","type":"read","params":{"url":"$steps.a.url"}}]})",
       "step a: invalid batch reference `$steps.a.url`: points to a step that is not an earlier step; reference an "
       "earlier step by its `id` or positional index and place the producing step before this one"},
      {"web_capture_screenshot", R"({"url":" ","sessionId":"\u3000"})",
       "web_capture_screenshot requires either url or sessionId"},
      {"web_capture_screenshot", R"({"sessionId":"s","outputDir":" "})",
       "outputDir cannot be an empty string; omit the field or pass an absolute path"},
      {"web_download_page_images", R"({"url":"u","outputDir":"","inlineBase64":false})",
       "outputDir cannot be an empty string; omit the field or pass an absolute path"},
      {"web_bind_tab", R"({"targetId":"   "})", "web_bind_tab requires either targetId or tabId"},
      {"web_unbind_tab", R"({"sessionId":"","targetId":" "})", "web_unbind_tab requires either sessionId or targetId"},
      {"web_search_rendered", R"({"query":"q","engine":"yahoo"})",
       "unsupported search engine 'yahoo', expected google, bing, duckduckgo, baidu, or sogou"},
  };
  // Every refusal must share the same code, RPC code and next action, whatever its message.
  for (const Case& c : cases) {
    auto planned = plan_tool_call(c.tool, call_args(c.arguments));
    ASSERT_FALSE(planned.ok()) << c.tool << " " << c.arguments;
    EXPECT_EQ(planned.error().message, c.message) << c.tool << " " << c.arguments;
    EXPECT_EQ(planned.error().code, "INVALID_PARAMS");
    EXPECT_EQ(planned.error().rpc_code, -32602);
    EXPECT_EQ(planned.error().next_action, "Fix the tool arguments according to the tool input schema.");
  }
}

}  // namespace
}  // namespace tarmel::mcp

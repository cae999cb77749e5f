/*
 * Routes a tools/call to the planner listed in kBranches. The planner reads the arguments into the
 * tool's record, checks and normalises each option, clamps numbers through Limit::apply and
 * returns a ToolPlan, which call_tool then runs. A BridgePlan goes to the bridge through
 * run_bridge_plan, a DiagnosePlan to the local diagnosis with the server's expose_advanced flag,
 * and a SuggestPlan to fetch_search_suggestions. Every argument error ends the call before any
 * bridge contact. Within a planner, the order of the TRY_ASSIGN steps decides which of several bad
 * arguments is reported.
 */
#include "mcp-server/dispatch.hpp"

#include "bridge/waits.hpp"
#include "mcp-server/batch_checks.hpp"
#include "mcp-server/diagnosis.hpp"
#include "mcp-server/limits.hpp"
#include "mcp-server/shaping.hpp"
#include "mcp-server/suggestions.hpp"
#include "protocol/search.hpp"

namespace tarmel::mcp {

namespace {

using json::JsonValue;
using protocol::LocalBridgeRequest;
using protocol::OperationSurface;
using protocol::WindowMode;
namespace read = protocol::read;

// These limits are used only in this file; kTimeout, kScreens, kMediaTimeout and the image limits
// come from the included headers. kMaxBatchSteps is a plain count: run_batch accepts 20 steps and
// rejects 21.
constexpr Limit kBatchTimeout{1, 300000, 120000};
constexpr Limit kImagesScreens{1, 20, 10};
constexpr Limit kShotTimeout{1, 180000, 60000};
constexpr Limit kShotScreens{1, 20, 20};
constexpr std::size_t kMaxBatchSteps = 20;

// Limit::apply returns a wider integer, and the cast is exact only while the limit passed keeps
// the result within uint32.
std::uint32_t screens_of(std::optional<std::uint32_t> v, const Limit& l) {
  return static_cast<std::uint32_t>(l.apply(v));
}

// Lowers only the bytes A to Z, so the bytes of multi-byte UTF-8 characters pass unchanged;
// "Foreground" becomes "foreground".
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Absent, empty and Unicode-space-only text all count as blank, so a url of "  " is treated as no
// url.
bool blank(const std::optional<std::string>& s) { return !s || protocol::trim_unicode_space(*s).empty(); }

// Each entry tried is waited for as long as the request's kind asks of a client: the
// quick kinds 15000, the others their timeoutMs (always set here) + 10000.
ToolPlan plan(LocalBridgeRequest::Kind kind, std::optional<bridge::BrowserKind> browser,
              ResponseDetail detail = ResponseDetail::Compact) {
  BridgePlan p;
  p.request = LocalBridgeRequest{std::move(kind)};
  // Computed after the request is set, because the wait depends on the request's kind and timeout.
  p.wait_ms = bridge::waits::client_wait_ms(p.request);
  p.browser = browser;
  // Stays Compact unless the branch parsed a detail argument, and only the shaped path in
  // run_bridge_plan reads it.
  p.detail = detail;
  return p;
}

// Reads the record; three tools take no arguments at all as "no browser named".
template <class T>
McpResult<T> args_of(JsonValue&& arguments, bool null_is_empty = false) {
  // Only callers that pass true accept a JSON null; for every other tool, null reaches the reader
  // and fails as the wrong type for the record.
  if (null_is_empty && arguments.is_null()) return T{};
  return parse_tool_args<T>(std::move(arguments));
}

// Takes a step's value, or ends the branch with the step's error.
#define TRY_ASSIGN(var, expr)                \
  auto var##_r = (expr);                     \
  if (!var##_r) return var##_r.take_error(); \
  auto var = std::move(*var##_r)

// Checks run in order (record, browser, window options, format), and the first failure is the
// answer; reuseTab defaults to true here.
McpResult<ToolPlan> read_rendered_page(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<ReadRenderedPageArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  TRY_ASSIGN(operation, operation_options_for_tab_open(a.window));
  const std::uint64_t t = kTimeout.apply(a.timeout_ms);
  TRY_ASSIGN(format, parse_read_format(a.format));
  read::ReadRequest r;
  r.url = std::move(a.url);
  r.screens = screens_of(a.screens, kScreens);
  r.timeout_ms = t;
  r.reuse_tab = a.reuse_tab.value_or(true);
  r.format = format;
  r.operation = std::move(operation);
  return plan(LocalBridgeRequest::Read{std::move(r)}, browser);
}

McpResult<ToolPlan> continue_rendered_page(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<ContinueRenderedPageArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  TRY_ASSIGN(operation, operation_options_for_tab_open(a.window));
  const std::uint64_t t = kTimeout.apply(a.timeout_ms);
  TRY_ASSIGN(format, parse_read_format(a.format));
  read::ReadRequest r;
  // An absent url becomes an empty string rather than staying unset.
  r.url = a.url.value_or(std::string());
  r.screens = screens_of(a.screens, kScreens);
  r.timeout_ms = t;
  // Both are set to true for every continuation, unlike the read branch, where reuseTab is left to
  // the caller.
  r.reuse_tab = true;
  r.session_id = std::move(a.session_id);
  r.format = format;
  r.incremental = true;
  r.operation = std::move(operation);
  return plan(LocalBridgeRequest::Read{std::move(r)}, browser);
}

McpResult<ToolPlan> get_actionable_elements(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<GetActionableElementsArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  TRY_ASSIGN(detail, parse_response_detail(a.detail));
  read::ActionCandidatesRequest r;
  r.session_id = std::move(a.session_id);
  // The parsed detail travels with the plan and shapes the reply; the request itself carries only
  // the session.
  return plan(LocalBridgeRequest::GetActionableElements{std::move(r)}, browser, detail);
}

McpResult<ToolPlan> get_page_regions(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<GetPageRegionsArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  TRY_ASSIGN(detail, parse_response_detail(a.detail));
  read::RegionRetrievalRequest r;
  r.session_id = std::move(a.session_id);
  r.query = std::move(a.query);
  // maxResults passes through unclamped, and absent role lists become empty lists.
  r.max_results = a.max_results;
  r.include_roles = std::move(a.include_roles).value_or(std::vector<std::string>{});
  r.exclude_roles = std::move(a.exclude_roles).value_or(std::vector<std::string>{});
  return plan(LocalBridgeRequest::GetPageRegions{std::move(r)}, browser, detail);
}

McpResult<ToolPlan> perform_browser_action(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<PerformBrowserActionArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  const std::uint64_t t = kTimeout.apply(a.timeout_ms);
  // The typed action and the flat value/key are reduced to one value and one key. Passing both is
  // an invalid-params error, and this check runs before the window options are read.
  TRY_ASSIGN(action, normalize_perform_action_input(std::move(a.action), std::move(a.value), std::move(a.key)));
  TRY_ASSIGN(operation, operation_options_for_tab_open(a.window));
  TRY_ASSIGN(detail, parse_response_detail(a.detail));
  read::BrowserActionRequest r;
  r.session_id = std::move(a.session_id);
  r.action_id = std::move(a.action_id);
  r.value = std::move(action.value);
  r.key = std::move(action.key);
  r.timeout_ms = t;
  r.policy_confirmation_token = std::move(a.policy_confirmation_token);
  r.operation = std::move(operation);
  return plan(LocalBridgeRequest::PerformAction{std::move(r)}, browser, detail);
}

McpResult<ToolPlan> wait_for_visual_change(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<WaitForVisualChangeArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  TRY_ASSIGN(detail, parse_response_detail(a.detail));
  const std::uint64_t t = kTimeout.apply(a.timeout_ms);
  read::VisualChangeWaitRequest r;
  r.session_id = std::move(a.session_id);
  r.visual_change = a.visual_change;
  r.text = std::move(a.text);
  r.url_pattern = std::move(a.url_pattern);
  r.timeout_ms = t;
  return plan(LocalBridgeRequest::WaitForVisualChange{std::move(r)}, browser, detail);
}

McpResult<ToolPlan> scroll_rendered_page(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<ScrollRenderedPageArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  const std::uint64_t t = kTimeout.apply(a.timeout_ms);
  // Each scroll setting comes from advanced when advanced sets it, else from the same key at top
  // level; advanced.block "center" with block "start" gives "center".
  ScrollAdvancedArgs advanced = flatten_scroll_advanced(a);
  TRY_ASSIGN(format, parse_read_format(a.format));
  read::BrowserScrollRequest r;
  r.session_id = std::move(a.session_id);
  // mode is forwarded as any text; this branch does not check it.
  r.mode = std::move(a.mode);
  r.ref_id = std::move(a.ref_id);
  r.text = std::move(a.text);
  r.delta_x = a.delta_x;
  r.delta_y = a.delta_y;
  r.exact = advanced.exact;
  r.scroller_id = std::move(advanced.scroller_id);
  r.frame_id = std::move(advanced.frame_id);
  r.wait_after_scroll_ms = advanced.wait_after_scroll_ms;
  r.max_attempts = advanced.max_attempts;
  r.block = std::move(advanced.block);
  r.screens = screens_of(a.screens, kScreens);
  r.timeout_ms = t;
  r.format = format;
  return plan(LocalBridgeRequest::Scroll{std::move(r)}, browser);
}

McpResult<ToolPlan> run_batch(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<RunBatchArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  TRY_ASSIGN(detail, parse_response_detail(a.detail));
  // An empty list passes the reader but is refused here, and so are 21 or more steps.
  if (a.steps.empty()) return McpServerError::invalid_params("batch requires at least one step");
  if (a.steps.size() > kMaxBatchSteps)
    return McpServerError::invalid_params("batch supports at most " + std::to_string(kMaxBatchSteps) + " steps");
  // Dynamic references between steps are checked before any clamping, and a problem found is
  // returned as the whole answer.
  if (auto bad = validate_batch_dynamic_refs(a.steps)) return std::move(*bad);
  // Clamps each step's own numbers in place, before the steps are moved into the request.
  clamp_batch_steps_for_mcp(a.steps);
  const std::uint64_t t = kBatchTimeout.apply(a.timeout_ms);
  protocol::LocalBridgeBatchRequest r;
  r.timeout_ms = t;
  r.stop_on_error = a.stop_on_error;
  r.steps = std::move(a.steps);
  // The wait covers the whole batch, so it is never sent again while it still runs.
  return plan(LocalBridgeRequest::Batch{std::move(r)}, browser, detail);
}

McpResult<ToolPlan> close_read_session(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<CloseReadSessionArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  // The session id goes unchecked here, blank or not.
  return plan(LocalBridgeRequest::CloseSession{std::move(a.session_id)}, browser);
}

McpResult<ToolPlan> list_read_sessions(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<ListReadSessionsArgs>(std::move(arguments), true));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  return plan(LocalBridgeRequest::ListSessions{}, browser);
}

McpResult<ToolPlan> diagnose_browser_bridge(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<DiagnoseBrowserBridgeArgs>(std::move(arguments), true));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  // No bridge request is planned. call_tool runs the diagnosis and adds expose_advanced, which
  // planners never see.
  return ToolPlan(DiagnosePlan{browser});
}

McpResult<ToolPlan> search_rendered(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<SearchRenderedArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  const std::uint64_t t = kTimeout.apply(a.timeout_ms);
  TRY_ASSIGN(operation, operation_options_for_tab_open(a.window));
  // Engine text is trimmed and lower-cased by parse_search_engine, so " Google " and "DDG" are
  // both accepted.
  TRY_ASSIGN(engine, parse_search_engine(a.engine));
  TRY_ASSIGN(format, parse_read_format(a.format));
  protocol::SearchRequest search;
  search.query = std::move(a.query);
  search.engine = engine;
  search.screens = screens_of(a.screens, kScreens);
  search.timeout_ms = t;
  search.reuse_tab = a.reuse_tab.value_or(true);
  search.format = format;
  search.operation = std::move(operation);
  // A search reaches the browser as a read of the engine's result page.
  return plan(LocalBridgeRequest::Read{search.to_read_request()}, browser);
}

McpResult<ToolPlan> download_page_images(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<DownloadPageImagesArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  // Media work uses its own timeout limit, not kTimeout.
  const std::uint64_t t = kMediaTimeout.apply(a.timeout_ms);
  std::optional<OutputDir> output_dir;
  // Only an explicit true for inline base64 skips the output directory. When the flag is absent or
  // false, the directory is resolved here, and a failure to resolve ends the call before anything
  // is sent.
  if (a.inline_base64 != true) {
    TRY_ASSIGN(dir, resolve_image_output_dir(a.output_dir));
    output_dir = std::move(dir);
  }
  read::DownloadImagesRequest r;
  r.url = std::move(a.url);
  r.screens = screens_of(a.screens, kImagesScreens);
  // reuseTab stays optional here, without the read branch's default of true. max and maxSize are
  // clamped, but the width, height and minimum size bounds are not.
  r.reuse_tab = a.reuse_tab;
  r.include_backgrounds = a.include_backgrounds;
  r.timeout_ms = t;
  r.formats = std::move(a.formats);
  r.min_width = a.min_width;
  r.max_width = a.max_width;
  r.min_height = a.min_height;
  r.max_height = a.max_height;
  r.min_size = a.min_size;
  r.max_size = kImagesMaxSize.apply(a.max_size);
  r.max = static_cast<std::uint32_t>(kImagesMax.apply(a.max));
  ToolPlan p = plan(LocalBridgeRequest::DownloadImages{std::move(r)}, browser);
  // The path and directory are set after plan() returns; plan() always builds a BridgePlan, so
  // std::get cannot throw.
  std::get<BridgePlan>(p).path = BridgePlan::Path::Images;
  std::get<BridgePlan>(p).output_dir = std::move(output_dir);
  return p;
}

McpResult<ToolPlan> capture_screenshot(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<CaptureScreenshotArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  // Both count as absent when blank, so {"url":" "} alone is refused; this check comes before the
  // timeout and the output directory.
  if (blank(a.url) && blank(a.session_id))
    return McpServerError::invalid_params("web_capture_screenshot requires either url or sessionId");
  const std::uint64_t t = kShotTimeout.apply(a.timeout_ms);
  std::optional<OutputDir> output_dir;
  if (a.inline_base64 != true) {
    TRY_ASSIGN(dir, resolve_screenshot_output_dir(a.output_dir));
    output_dir = std::move(dir);
  }
  TRY_ASSIGN(operation, operation_options_for_tab_open(a.window));
  read::CaptureScreenshotRequest r;
  r.url = std::move(a.url);
  r.session_id = std::move(a.session_id);
  r.full_page = a.full_page;
  // The format is fixed to png whatever the arguments hold.
  r.format = "png";
  r.reuse_tab = a.reuse_tab;
  // maxScreens is clamped with kShotScreens rather than kScreens.
  r.max_screens = screens_of(a.max_screens, kShotScreens);
  r.timeout_ms = t;
  r.operation = std::move(operation);
  ToolPlan p = plan(LocalBridgeRequest::CaptureScreenshot{std::move(r)}, browser);
  std::get<BridgePlan>(p).path = BridgePlan::Path::Screenshots;
  std::get<BridgePlan>(p).output_dir = std::move(output_dir);
  return p;
}

McpResult<ToolPlan> list_tabs(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<ListTabsArgs>(std::move(arguments), true));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  return plan(LocalBridgeRequest::ListTabs{}, browser);
}

McpResult<ToolPlan> bind_tab(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<BindTabArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  // A blank target id counts as absent, but tab id 0 still counts as given, since only presence is
  // tested.
  std::optional<std::string> target_id = normalize_optional_str(std::move(a.target_id));
  if (!target_id && !a.tab_id) return McpServerError::invalid_params("web_bind_tab requires either targetId or tabId");
  TRY_ASSIGN(format, parse_read_format(a.format));
  const std::uint32_t screens = screens_of(a.screens, kScreens);
  const std::uint64_t t = kTimeout.apply(a.timeout_ms);
  read::BindTabRequest r;
  r.target_id = std::move(target_id);
  r.tab_id = a.tab_id;
  r.screens = screens;
  r.timeout_ms = t;
  r.format = format;
  return plan(LocalBridgeRequest::BindTab{std::move(r)}, browser);
}

McpResult<ToolPlan> unbind_tab(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<UnbindTabArgs>(std::move(arguments)));
  TRY_ASSIGN(browser, parse_browser_arg(a.browser));
  std::optional<std::string> session_id = normalize_optional_str(std::move(a.session_id));
  // Both ids are normalised first, so a blank one cannot satisfy the either-or check.
  std::optional<std::string> target_id = normalize_optional_str(std::move(a.target_id));
  if (!session_id && !target_id)
    return McpServerError::invalid_params("web_unbind_tab requires either sessionId or targetId");
  read::UnbindTabRequest r;
  r.session_id = std::move(session_id);
  r.target_id = std::move(target_id);
  return plan(LocalBridgeRequest::UnbindTab{std::move(r)}, browser);
}

McpResult<ToolPlan> get_search_suggestions(JsonValue&& arguments) {
  TRY_ASSIGN(a, args_of<SuggestionsArgs>(std::move(arguments)));
  // Suggestions bypass the browser altogether: no browser argument is parsed, and the record is
  // kept whole.
  return ToolPlan(SuggestPlan{std::move(a)});
}

#undef TRY_ASSIGN

using Planner = McpResult<ToolPlan> (*)(JsonValue&&);

// One row of the name table: the exact tool name and the planner that handles it.
struct Branch {
  std::string_view name;
  Planner plan;
};

// In catalogue order.
constexpr Branch kBranches[] = {
    {"web_read_rendered_page", &read_rendered_page},
    {"web_continue_rendered_page", &continue_rendered_page},
    {"web_get_actionable_elements", &get_actionable_elements},
    {"web_get_page_regions", &get_page_regions},
    {"web_perform_browser_action", &perform_browser_action},
    {"web_wait_for_visual_change", &wait_for_visual_change},
    {"web_scroll_rendered_page", &scroll_rendered_page},
    {"web_run_batch", &run_batch},
    {"web_close_read_session", &close_read_session},
    {"web_list_read_sessions", &list_read_sessions},
    {"web_diagnose_browser_bridge", &diagnose_browser_bridge},
    {"web_search_rendered", &search_rendered},
    {"web_download_page_images", &download_page_images},
    {"web_capture_screenshot", &capture_screenshot},
    {"web_list_tabs", &list_tabs},
    {"web_bind_tab", &bind_tab},
    {"web_unbind_tab", &unbind_tab},
    {"web_get_search_suggestions", &get_search_suggestions},
};

McpResult<JsonValue> run_bridge_plan(BridgePlan p) {
  // Images and screenshots go to their own result builders, which take the output directory and
  // ignore detail. Shaped leaves the switch and uses the detail-aware builder.
  switch (p.path) {
    case BridgePlan::Path::Images:
      return download_images_tool_result(std::move(p.request), std::move(p.output_dir), p.wait_ms, p.browser);
    case BridgePlan::Path::Screenshots:
      return capture_screenshot_tool_result(std::move(p.request), std::move(p.output_dir), p.wait_ms, p.browser);
    case BridgePlan::Path::Shaped:
      break;
  }
  return bridge_tool_result_with_detail(std::move(p.request), p.wait_ms, p.browser, p.detail);
}

}  // namespace

// Window mode defaults to background. Mode and surface are trimmed and ASCII-lowered before
// matching, so " Foreground " gives foreground, while "Sideways" is refused with the lowered text
// in the message. An absent surface stays unset, and blank target ids and idempotency keys become
// unset.
McpResult<protocol::BrowserOperationOptions> operation_options_for_tab_open(const WindowModeArgs& window) {
  protocol::BrowserOperationOptions o;
  o.window_mode = WindowMode::Background;
  if (window.window_mode) {
    const std::string mode = ascii_lower(protocol::trim_unicode_space(*window.window_mode));
    if (mode == "background")
      o.window_mode = WindowMode::Background;
    else if (mode == "foreground")
      o.window_mode = WindowMode::Foreground;
    else
      return McpServerError::invalid_params("unsupported windowMode '" + mode + "', expected background or foreground");
  }
  if (window.surface) {
    const std::string surface = ascii_lower(protocol::trim_unicode_space(*window.surface));
    if (surface == "owned")
      o.surface = OperationSurface::Owned;
    else if (surface == "borrowed")
      o.surface = OperationSurface::Borrowed;
    else
      return McpServerError::invalid_params("unsupported surface '" + surface + "', expected owned or borrowed");
  }
  o.target_id = normalize_optional_str(window.target_id);
  o.idempotency_key = normalize_optional_str(window.idempotency_key);
  return o;
}

McpResult<ToolPlan> plan_tool_call(std::string_view name, JsonValue arguments) {
  // A linear, case-sensitive match over the table, so "Web_list_tabs" finds no branch.
  for (const Branch& b : kBranches)
    if (b.name == name) return b.plan(std::move(arguments));
  // Unknown names are answered with TOOL_NOT_FOUND under the invalid-params RPC code.
  return McpServerError{"unknown Tarmel MCP tool: " + std::string(name), "TOOL_NOT_FOUND", kCallListedToolNextAction,
                        kInvalidParamsCode};
}

McpResult<JsonValue> call_tool(std::string_view name, JsonValue arguments, bool expose_advanced) {
  auto planned = plan_tool_call(name, std::move(arguments));
  if (!planned) return planned.take_error();
  if (auto* bridge_plan = std::get_if<BridgePlan>(&*planned)) return run_bridge_plan(std::move(*bridge_plan));
  if (auto* diagnose = std::get_if<DiagnosePlan>(&*planned))
    return diagnose_browser_bridge_tool(diagnose->browser, expose_advanced);
  // Each planner here returns one of three plans, so once the bridge and diagnosis cases are
  // handled, the suggestion plan is the one left for std::get.
  auto suggested = fetch_search_suggestions(std::get<SuggestPlan>(*planned).args);
  // A failed fetch is reported as an invalid-params error carrying the fetch's text.
  if (!suggested) return McpServerError::invalid_params(suggested.error());
  return std::move(*suggested);
}

}  // namespace tarmel::mcp

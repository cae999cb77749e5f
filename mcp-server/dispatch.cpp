#include "mcp-server/dispatch.hpp"

#include <optional>

#include "mcp-server/args.hpp"

namespace tarmel::mcp {

namespace {

// The part of each tool's branch that is in place: reading its argument record.
using ArgsCheck = std::optional<McpServerError> (*)(json::JsonValue&&);

template <class T, bool NullMeansNoArguments = false>
std::optional<McpServerError> read_args(json::JsonValue&& arguments) {
  if (NullMeansNoArguments && arguments.is_null()) return std::nullopt;
  auto read = parse_tool_args<T>(std::move(arguments));
  if (!read) return read.take_error();
  return std::nullopt;
}

struct Branch {
  std::string_view name;
  ArgsCheck read;
};

// In catalogue order.
constexpr Branch kBranches[] = {
    {"web_read_rendered_page", &read_args<ReadRenderedPageArgs>},
    {"web_continue_rendered_page", &read_args<ContinueRenderedPageArgs>},
    {"web_get_actionable_elements", &read_args<GetActionableElementsArgs>},
    {"web_get_page_regions", &read_args<GetPageRegionsArgs>},
    {"web_perform_browser_action", &read_args<PerformBrowserActionArgs>},
    {"web_wait_for_visual_change", &read_args<WaitForVisualChangeArgs>},
    {"web_scroll_rendered_page", &read_args<ScrollRenderedPageArgs>},
    {"web_run_batch", &read_args<RunBatchArgs>},
    {"web_close_read_session", &read_args<CloseReadSessionArgs>},
    {"web_list_read_sessions", &read_args<ListReadSessionsArgs, true>},
    {"web_diagnose_browser_bridge", &read_args<DiagnoseBrowserBridgeArgs, true>},
    {"web_search_rendered", &read_args<SearchRenderedArgs>},
    {"web_download_page_images", &read_args<DownloadPageImagesArgs>},
    {"web_capture_screenshot", &read_args<CaptureScreenshotArgs>},
    {"web_list_tabs", &read_args<ListTabsArgs, true>},
    {"web_bind_tab", &read_args<BindTabArgs>},
    {"web_unbind_tab", &read_args<UnbindTabArgs>},
    {"web_get_search_suggestions", &read_args<SuggestionsArgs>},
};

}  // namespace

McpResult<json::JsonValue> call_tool(std::string_view name, json::JsonValue arguments, bool expose_advanced) {
  (void)expose_advanced;
  for (const Branch& b : kBranches) {
    if (b.name != name) continue;
    if (auto error = b.read(std::move(arguments))) return std::move(*error);
    // Arguments that read are not yet carried out: say so rather than pretend.
    return McpServerError::internal("tool " + std::string(name) + " is not available yet");
  }
  return McpServerError{"unknown Tarmel MCP tool: " + std::string(name), "TOOL_NOT_FOUND", kCallListedToolNextAction,
                        kInvalidParamsCode};
}

json::JsonValue attach_operation_meta(json::JsonValue result, const std::string& operation_id) {
  // Unreached while no tool produces a result; the metadata comes with the tool results.
  (void)operation_id;
  return result;
}

}  // namespace tarmel::mcp

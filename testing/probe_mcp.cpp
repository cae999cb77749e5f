// The MCP server's records: JSON-RPC requests and responses, and the tool arguments.
#include "mcp-server/front/args.hpp"
#include "mcp-server/front/rpc.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {
namespace {

// Tool arguments and tool-call params only ever reach their readers as values taken
// out of a parsed request, so both --from choices take that path.
template <class T>
ProbeOutcome probe_from_value(std::string_view input, ProbeFrom, ProbeWrite write) {
  // Passes ProbeFrom::Value whatever was asked, so probe_record never takes its text path for
  // these types.
  return probe_record<T>(input, ProbeFrom::Value, write);
}

// Registers probe_from_value<Type> under Name. __COUNTER__ gives each registration object a
// distinct variable name, so many uses in one file never clash. The uses below sit in the
// anonymous namespace, so their objects stay local to this file.
#define TARMEL_PROBE_VALUE_RECORD(Type, Name) \
  ProbeRegistration TARMEL_PROBE_CONCAT(probe_value_reg_, __COUNTER__)(Name, &probe_from_value<Type>)

// Each line registers one argument or params type under its quoted name for the value-only path. A
// type left off this list gets no registration in this file.
TARMEL_PROBE_VALUE_RECORD(mcp::ToolCallParams, "ToolCallParams");
TARMEL_PROBE_VALUE_RECORD(mcp::WindowModeArgs, "WindowModeArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::ReadRenderedPageArgs, "ReadRenderedPageArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::ContinueRenderedPageArgs, "ContinueRenderedPageArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::CloseReadSessionArgs, "CloseReadSessionArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::ListReadSessionsArgs, "ListReadSessionsArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::DiagnoseBrowserBridgeArgs, "DiagnoseBrowserBridgeArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::ListTabsArgs, "ListTabsArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::BindTabArgs, "BindTabArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::UnbindTabArgs, "UnbindTabArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::GetActionableElementsArgs, "GetActionableElementsArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::GetPageRegionsArgs, "GetPageRegionsArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::SearchRenderedArgs, "SearchRenderedArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::DownloadPageImagesArgs, "DownloadPageImagesArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::CaptureScreenshotArgs, "CaptureScreenshotArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::BrowserActionInput, "BrowserActionInput");
TARMEL_PROBE_VALUE_RECORD(mcp::PerformBrowserActionArgs, "PerformBrowserActionArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::ScrollAdvancedArgs, "ScrollAdvancedArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::ScrollRenderedPageArgs, "ScrollRenderedPageArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::WaitForVisualChangeArgs, "WaitForVisualChangeArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::RunBatchArgs, "RunBatchArgs");
TARMEL_PROBE_VALUE_RECORD(mcp::SuggestionsArgs, "SuggestionsArgs");

}  // namespace

// The JSON-RPC request, error and response records use the plain TARMEL_PROBE_RECORD rather than
// probe_from_value, so the forced value path above does not apply to them.
TARMEL_PROBE_RECORD(mcp::RpcRequest, "RpcRequest");
TARMEL_PROBE_RECORD(mcp::RpcError, "RpcError");
TARMEL_PROBE_RECORD(mcp::RpcResponse, "RpcResponse");

}  // namespace tarmel::testing

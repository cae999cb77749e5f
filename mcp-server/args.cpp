// The argument records' codecs, built here once for every unit that reads them.
#include "mcp-server/args.hpp"

namespace tarmel::json {
// Each line builds the codec that args.hpp declares with `extern`, here with the first macro
// argument left empty, from the record's json_description; both lists name the same twenty-one
// records, and a record added to one needs a line in the other.
TARMEL_JSON_CODEC(, mcp::WindowModeArgs);
TARMEL_JSON_CODEC(, mcp::ReadRenderedPageArgs);
TARMEL_JSON_CODEC(, mcp::ContinueRenderedPageArgs);
TARMEL_JSON_CODEC(, mcp::CloseReadSessionArgs);
TARMEL_JSON_CODEC(, mcp::ListReadSessionsArgs);
TARMEL_JSON_CODEC(, mcp::DiagnoseBrowserBridgeArgs);
TARMEL_JSON_CODEC(, mcp::ListTabsArgs);
TARMEL_JSON_CODEC(, mcp::BindTabArgs);
TARMEL_JSON_CODEC(, mcp::UnbindTabArgs);
TARMEL_JSON_CODEC(, mcp::GetActionableElementsArgs);
TARMEL_JSON_CODEC(, mcp::GetPageRegionsArgs);
TARMEL_JSON_CODEC(, mcp::SearchRenderedArgs);
TARMEL_JSON_CODEC(, mcp::DownloadPageImagesArgs);
TARMEL_JSON_CODEC(, mcp::CaptureScreenshotArgs);
// BrowserActionInput and ScrollAdvancedArgs are listed on their own because they are member types,
// read for the `action` key of PerformBrowserActionArgs and the `advanced` key of
// ScrollRenderedPageArgs.
TARMEL_JSON_CODEC(, mcp::BrowserActionInput);
TARMEL_JSON_CODEC(, mcp::PerformBrowserActionArgs);
TARMEL_JSON_CODEC(, mcp::ScrollAdvancedArgs);
TARMEL_JSON_CODEC(, mcp::ScrollRenderedPageArgs);
TARMEL_JSON_CODEC(, mcp::WaitForVisualChangeArgs);
TARMEL_JSON_CODEC(, mcp::RunBatchArgs);
TARMEL_JSON_CODEC(, mcp::SuggestionsArgs);
}  // namespace tarmel::json

// The codecs of the argument records of the tools that act on a page or take from it:
// actions, scrolls, waits, batches and pictures (see args.cpp).
#include "mcp-server/front/args.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, mcp::BrowserActionInput);
TARMEL_JSON_CODEC(, mcp::PerformBrowserActionArgs);
TARMEL_JSON_CODEC(, mcp::ScrollAdvancedArgs);
TARMEL_JSON_CODEC(, mcp::ScrollRenderedPageArgs);
TARMEL_JSON_CODEC(, mcp::WaitForVisualChangeArgs);
TARMEL_JSON_CODEC(, mcp::RunBatchArgs);
TARMEL_JSON_CODEC(, mcp::DownloadPageImagesArgs);
TARMEL_JSON_CODEC(, mcp::CaptureScreenshotArgs);
}  // namespace tarmel::json

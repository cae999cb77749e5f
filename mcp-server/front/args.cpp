// The argument records' codecs, built once for every unit that reads them; split over
// two units (here the reading, session and tab tools) so each builds in good time.
#include "mcp-server/front/args.hpp"

namespace tarmel::json {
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
TARMEL_JSON_CODEC(, mcp::SuggestionsArgs);
}  // namespace tarmel::json

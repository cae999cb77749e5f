/*
 * Defines once the JSON codecs of the session and tab reply records, from the scroll state to the
 * unbind reply, matching their extern declarations in responses.hpp.
 */
#include "protocol/read/responses.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::read::BrowserSessionScroll);
TARMEL_JSON_CODEC(, protocol::read::BrowserSessionSummary);
TARMEL_JSON_CODEC(, protocol::read::SelectionDebugLogEntry);
TARMEL_JSON_CODEC(, protocol::read::SelectionDiagnostics);
TARMEL_JSON_CODEC(, protocol::read::BrowserSessionListResponse);
TARMEL_JSON_CODEC(, protocol::read::CloseSessionResponse);
TARMEL_JSON_CODEC(, protocol::read::BrowserTabSummary);
TARMEL_JSON_CODEC(, protocol::read::BrowserTabListResponse);
TARMEL_JSON_CODEC(, protocol::read::BindTabResponse);
TARMEL_JSON_CODEC(, protocol::read::UnbindTabResponse);
}  // namespace tarmel::json

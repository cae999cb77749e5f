// The page read model: replies about sessions and tabs.
#include "protocol/read/action_candidates.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/read/op_trace.hpp"
#include "protocol/read/read_data.hpp"
#include "protocol/read/responses.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {

using namespace protocol::read;

// probe_types() is ordered by name with std::less<>, so a lookup by string_view needs no
// std::string copy, and the order of the lines here does not matter.
TARMEL_PROBE_RECORD(BrowserSessionScroll, "BrowserSessionScroll");
TARMEL_PROBE_RECORD(BrowserSessionSummary, "BrowserSessionSummary");
TARMEL_PROBE_RECORD(SelectionDebugLogEntry, "SelectionDebugLogEntry");
TARMEL_PROBE_RECORD(SelectionDiagnostics, "SelectionDiagnostics");
TARMEL_PROBE_RECORD(BrowserSessionListResponse, "BrowserSessionListResponse");
// CloseSessionResponse and the tab replies below are checked by name in ListsEveryRecord like the
// rest.
TARMEL_PROBE_RECORD(CloseSessionResponse, "CloseSessionResponse");
TARMEL_PROBE_RECORD(BrowserTabSummary, "BrowserTabSummary");
TARMEL_PROBE_RECORD(BrowserTabListResponse, "BrowserTabListResponse");
TARMEL_PROBE_RECORD(BindTabResponse, "BindTabResponse");
TARMEL_PROBE_RECORD(UnbindTabResponse, "UnbindTabResponse");

}  // namespace tarmel::testing

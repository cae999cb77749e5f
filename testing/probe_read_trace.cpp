// The page read model: operation traces and the reply to a wait.
#include "protocol/read/action_candidates.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/read/op_trace.hpp"
#include "protocol/read/read_data.hpp"
#include "protocol/read/responses.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {

using namespace protocol::read;

// Nothing in this file runs except these static constructors; the includes bring in the types and
// the json reading and writing that probe_record needs for them.
TARMEL_PROBE_RECORD(BrowserDocumentWatchTrace, "BrowserDocumentWatchTrace");
TARMEL_PROBE_RECORD(BrowserOperationTraceInput, "BrowserOperationTraceInput");
TARMEL_PROBE_RECORD(BrowserOperationTraceEvidence, "BrowserOperationTraceEvidence");
TARMEL_PROBE_RECORD(BrowserOperationTraceFailure, "BrowserOperationTraceFailure");
TARMEL_PROBE_RECORD(BrowserOperationTrace, "BrowserOperationTrace");
TARMEL_PROBE_RECORD(VisualChangeWaitResponse, "VisualChangeWaitResponse");

}  // namespace tarmel::testing

// The page read model: document diffs.
#include "protocol/read/action_candidates.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/read/op_trace.hpp"
#include "protocol/read/read_data.hpp"
#include "protocol/read/responses.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {

using namespace protocol::read;

// __COUNTER__ gives each registration object its own name, so the eleven lines in this file do not
// clash with one another.
TARMEL_PROBE_RECORD(VisualDocumentDiffChunk, "VisualDocumentDiffChunk");
TARMEL_PROBE_RECORD(VisualDocumentDiffReference, "VisualDocumentDiffReference");
TARMEL_PROBE_RECORD(VisualDocumentDiffImage, "VisualDocumentDiffImage");
TARMEL_PROBE_RECORD(VisualDocumentDiffNotice, "VisualDocumentDiffNotice");
TARMEL_PROBE_RECORD(VisualDocumentDiffActionCandidate, "VisualDocumentDiffActionCandidate");
TARMEL_PROBE_RECORD(VisualDocumentDiffItems, "VisualDocumentDiffItems");
TARMEL_PROBE_RECORD(VisualDocumentDiffVisualState, "VisualDocumentDiffVisualState");
TARMEL_PROBE_RECORD(VisualDocumentDiffSnapshot, "VisualDocumentDiffSnapshot");
TARMEL_PROBE_RECORD(VisualDocumentDiffChanged, "VisualDocumentDiffChanged");
TARMEL_PROBE_RECORD(VisualDocumentDiffCounts, "VisualDocumentDiffCounts");
// If display or debug text is asked for and the type has no such member function, probe_write
// returns exit code 2 rather than failing to build, because it checks for them with requires.
TARMEL_PROBE_RECORD(VisualDocumentDiff, "VisualDocumentDiff");

}  // namespace tarmel::testing

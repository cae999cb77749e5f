// The page read model, split by family so the units build side by side:
// the visual state and its evidence.
#include "protocol/read/action_candidates.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/read/op_trace.hpp"
#include "protocol/read/read_data.hpp"
#include "protocol/read/responses.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {

using namespace protocol::read;

TARMEL_PROBE_RECORD(EvidenceViewport, "EvidenceViewport");
TARMEL_PROBE_RECORD(VisualEvidence, "VisualEvidence");
TARMEL_PROBE_RECORD(VisualUncertainty, "VisualUncertainty");
TARMEL_PROBE_RECORD(VisualContext, "VisualContext");
TARMEL_PROBE_RECORD(VisualScreenshotEvidence, "VisualScreenshotEvidence");
TARMEL_PROBE_RECORD(VisualEvidenceIndex, "VisualEvidenceIndex");
TARMEL_PROBE_RECORD(VisualGraphNode, "VisualGraphNode");
TARMEL_PROBE_RECORD(VisualGraphEdge, "VisualGraphEdge");
TARMEL_PROBE_RECORD(VisualGraph, "VisualGraph");
TARMEL_PROBE_RECORD(VisualState, "VisualState");
TARMEL_PROBE_RECORD(ReadNotice, "ReadNotice");
TARMEL_PROBE_RECORD(VisualLayer, "VisualLayer");
TARMEL_PROBE_RECORD(LinkReference, "LinkReference");
TARMEL_PROBE_RECORD(ImageReference, "ImageReference");

}  // namespace tarmel::testing

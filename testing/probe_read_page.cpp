// The page read model: visual objects, page information and ranked regions.
#include "protocol/read/action_candidates.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/read/op_trace.hpp"
#include "protocol/read/read_data.hpp"
#include "protocol/read/responses.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {

using namespace protocol::read;

// These registrations happen only because this file is linked into record_probe. If the file is
// left out of the build, its names are never added, and ListsEveryRecord reports each one that is
// missing.
TARMEL_PROBE_RECORD(TypedBounds, "TypedBounds");
TARMEL_PROBE_RECORD(ObjectIdentity, "ObjectIdentity");
TARMEL_PROBE_RECORD(VisualObject, "VisualObject");
TARMEL_PROBE_RECORD(DomSourceNode, "DomSourceNode");
TARMEL_PROBE_RECORD(TextSpan, "TextSpan");
TARMEL_PROBE_RECORD(RenderBox, "RenderBox");
TARMEL_PROBE_RECORD(PageInformationStats, "PageInformationStats");
TARMEL_PROBE_RECORD(FocusSet, "FocusSet");
TARMEL_PROBE_RECORD(PageInformationIndex, "PageInformationIndex");
// Each probe call reads one record of the named type and writes it in the form asked, compact or
// pretty, through the json writers.
TARMEL_PROBE_RECORD(RegionScoreBreakdown, "RegionScoreBreakdown");
TARMEL_PROBE_RECORD(RankedRegion, "RankedRegion");
TARMEL_PROBE_RECORD(RegionRetrievalDefaultIntent, "RegionRetrievalDefaultIntent");
TARMEL_PROBE_RECORD(RegionRetrievalDiagnostics, "RegionRetrievalDiagnostics");

}  // namespace tarmel::testing

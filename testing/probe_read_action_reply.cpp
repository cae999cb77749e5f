// The page read model: screenshots and the replies to actions.
#include "protocol/read/action_candidates.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/read/op_trace.hpp"
#include "protocol/read/read_data.hpp"
#include "protocol/read/responses.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {

using namespace protocol::read;

// The macro makes a static ProbeRegistration whose constructor adds this name and
// probe_record<BrowserScreenshotSummary> to probe_types() as this file is initialised; if the name
// is already in the map, emplace keeps the first entry.
TARMEL_PROBE_RECORD(BrowserScreenshotSummary, "BrowserScreenshotSummary");
TARMEL_PROBE_RECORD(BrowserScreenshotDiffMetrics, "BrowserScreenshotDiffMetrics");
TARMEL_PROBE_RECORD(BrowserScreenshotCropDiff, "BrowserScreenshotCropDiff");
TARMEL_PROBE_RECORD(BrowserScreenshotDiff, "BrowserScreenshotDiff");
TARMEL_PROBE_RECORD(BrowserActionPageState, "BrowserActionPageState");
TARMEL_PROBE_RECORD(BrowserRecoveryHint, "BrowserRecoveryHint");
TARMEL_PROBE_RECORD(BrowserActionFailure, "BrowserActionFailure");
TARMEL_PROBE_RECORD(ActionCandidatesResponse, "ActionCandidatesResponse");
// BrowserActionResponse is also read back from a fixture by WritesTheFixtureBack.
TARMEL_PROBE_RECORD(BrowserActionResponse, "BrowserActionResponse");

}  // namespace tarmel::testing

// The page read model: the read response and everything it holds, and the replies
// to actions, waits, sessions and tabs with their traces and diffs.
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

TARMEL_PROBE_RECORD(ActionOption, "ActionOption");
TARMEL_PROBE_RECORD(ActionRisk, "ActionRisk");
TARMEL_PROBE_RECORD(ActionPolicyDecision, "ActionPolicyDecision");
TARMEL_PROBE_RECORD(ActionCandidateIdentity, "ActionCandidateIdentity");
TARMEL_PROBE_RECORD(ActionCandidate, "ActionCandidate");

TARMEL_PROBE_RECORD(Chunk, "Chunk");
TARMEL_PROBE_RECORD(ReadStats, "ReadStats");
TARMEL_PROBE_RECORD(VisualStabilityTrace, "VisualStabilityTrace");
TARMEL_PROBE_RECORD(ScrollStateTrace, "ScrollStateTrace");
TARMEL_PROBE_RECORD(ScrollRoundTrace, "ScrollRoundTrace");
TARMEL_PROBE_RECORD(ScrollTrace, "ScrollTrace");
TARMEL_PROBE_RECORD(FrameRegistryEntry, "FrameRegistryEntry");
TARMEL_PROBE_RECORD(ScrollerContext, "ScrollerContext");
TARMEL_PROBE_RECORD(ReadTrace, "ReadTrace");

TARMEL_PROBE_RECORD(TypedBounds, "TypedBounds");
TARMEL_PROBE_RECORD(ObjectIdentity, "ObjectIdentity");
TARMEL_PROBE_RECORD(VisualObject, "VisualObject");
TARMEL_PROBE_RECORD(DomSourceNode, "DomSourceNode");
TARMEL_PROBE_RECORD(TextSpan, "TextSpan");
TARMEL_PROBE_RECORD(RenderBox, "RenderBox");
TARMEL_PROBE_RECORD(PageInformationStats, "PageInformationStats");
TARMEL_PROBE_RECORD(FocusSet, "FocusSet");
TARMEL_PROBE_RECORD(PageInformationIndex, "PageInformationIndex");
TARMEL_PROBE_RECORD(RegionScoreBreakdown, "RegionScoreBreakdown");
TARMEL_PROBE_RECORD(RankedRegion, "RankedRegion");
TARMEL_PROBE_RECORD(RegionRetrievalDefaultIntent, "RegionRetrievalDefaultIntent");
TARMEL_PROBE_RECORD(RegionRetrievalDiagnostics, "RegionRetrievalDiagnostics");
TARMEL_PROBE_RECORD(PageRegion, "PageRegion");
TARMEL_PROBE_RECORD(PageEntity, "PageEntity");
TARMEL_PROBE_RECORD(PageRegionsResponse, "PageRegionsResponse");
TARMEL_PROBE_RECORD(ReadContinuation, "ReadContinuation");
TARMEL_PROBE_RECORD(ReadResponse, "ReadResponse");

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
TARMEL_PROBE_RECORD(VisualDocumentDiff, "VisualDocumentDiff");

TARMEL_PROBE_RECORD(BrowserSessionScroll, "BrowserSessionScroll");
TARMEL_PROBE_RECORD(BrowserSessionSummary, "BrowserSessionSummary");
TARMEL_PROBE_RECORD(SelectionDebugLogEntry, "SelectionDebugLogEntry");
TARMEL_PROBE_RECORD(SelectionDiagnostics, "SelectionDiagnostics");
TARMEL_PROBE_RECORD(BrowserSessionListResponse, "BrowserSessionListResponse");
TARMEL_PROBE_RECORD(CloseSessionResponse, "CloseSessionResponse");
TARMEL_PROBE_RECORD(BrowserTabSummary, "BrowserTabSummary");
TARMEL_PROBE_RECORD(BrowserTabListResponse, "BrowserTabListResponse");
TARMEL_PROBE_RECORD(BindTabResponse, "BindTabResponse");
TARMEL_PROBE_RECORD(UnbindTabResponse, "UnbindTabResponse");
TARMEL_PROBE_RECORD(BrowserScreenshotSummary, "BrowserScreenshotSummary");
TARMEL_PROBE_RECORD(BrowserScreenshotDiffMetrics, "BrowserScreenshotDiffMetrics");
TARMEL_PROBE_RECORD(BrowserScreenshotCropDiff, "BrowserScreenshotCropDiff");
TARMEL_PROBE_RECORD(BrowserScreenshotDiff, "BrowserScreenshotDiff");
TARMEL_PROBE_RECORD(BrowserActionPageState, "BrowserActionPageState");
TARMEL_PROBE_RECORD(BrowserRecoveryHint, "BrowserRecoveryHint");
TARMEL_PROBE_RECORD(BrowserActionFailure, "BrowserActionFailure");
TARMEL_PROBE_RECORD(ActionCandidatesResponse, "ActionCandidatesResponse");
TARMEL_PROBE_RECORD(BrowserActionResponse, "BrowserActionResponse");

TARMEL_PROBE_RECORD(BrowserDocumentWatchTrace, "BrowserDocumentWatchTrace");
TARMEL_PROBE_RECORD(BrowserOperationTraceInput, "BrowserOperationTraceInput");
TARMEL_PROBE_RECORD(BrowserOperationTraceEvidence, "BrowserOperationTraceEvidence");
TARMEL_PROBE_RECORD(BrowserOperationTraceFailure, "BrowserOperationTraceFailure");
TARMEL_PROBE_RECORD(BrowserOperationTrace, "BrowserOperationTrace");
TARMEL_PROBE_RECORD(VisualChangeWaitResponse, "VisualChangeWaitResponse");

}  // namespace tarmel::testing

#include "protocol/read/read_response.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::read::TypedBounds);
TARMEL_JSON_CODEC(, protocol::read::ObjectIdentity);
TARMEL_JSON_CODEC(, protocol::read::VisualObject);
TARMEL_JSON_CODEC(, protocol::read::DomSourceNode);
TARMEL_JSON_CODEC(, protocol::read::TextSpan);
TARMEL_JSON_CODEC(, protocol::read::RenderBox);
TARMEL_JSON_CODEC(, protocol::read::PageInformationStats);
TARMEL_JSON_CODEC(, protocol::read::FocusSet);
TARMEL_JSON_CODEC(, protocol::read::PageInformationIndex);
TARMEL_JSON_CODEC(, protocol::read::RegionScoreBreakdown);
TARMEL_JSON_CODEC(, protocol::read::RankedRegion);
TARMEL_JSON_CODEC(, protocol::read::RegionRetrievalDefaultIntent);
TARMEL_JSON_CODEC(, protocol::read::RegionRetrievalDiagnostics);
TARMEL_JSON_CODEC(, protocol::read::PageRegion);
TARMEL_JSON_CODEC(, protocol::read::PageEntity);
TARMEL_JSON_CODEC(, protocol::read::PageRegionsResponse);
TARMEL_JSON_CODEC(, protocol::read::ReadContinuation);
TARMEL_JSON_CODEC(, protocol::read::ReadResponse);
TARMEL_JSON_CODEC(, protocol::read::BrowserScreenshotSummary);
TARMEL_JSON_CODEC(, protocol::read::BrowserScreenshotDiffMetrics);
TARMEL_JSON_CODEC(, protocol::read::BrowserScreenshotCropDiff);
TARMEL_JSON_CODEC(, protocol::read::BrowserScreenshotDiff);
TARMEL_JSON_CODEC(, protocol::read::BrowserActionPageState);
TARMEL_JSON_CODEC(, protocol::read::BrowserRecoveryHint);
}  // namespace tarmel::json

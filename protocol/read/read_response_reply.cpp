// The read reply's and the screenshot records' codecs, apart from read_response.cpp so
// that neither unit is slow to build.
#include "protocol/read/read_response.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::read::ReadContinuation);
TARMEL_JSON_CODEC(, protocol::read::ReadResponse);
TARMEL_JSON_CODEC(, protocol::read::BrowserScreenshotSummary);
TARMEL_JSON_CODEC(, protocol::read::BrowserScreenshotDiffMetrics);
TARMEL_JSON_CODEC(, protocol::read::BrowserScreenshotCropDiff);
TARMEL_JSON_CODEC(, protocol::read::BrowserScreenshotDiff);
TARMEL_JSON_CODEC(, protocol::read::BrowserActionPageState);
TARMEL_JSON_CODEC(, protocol::read::BrowserRecoveryHint);
}  // namespace tarmel::json

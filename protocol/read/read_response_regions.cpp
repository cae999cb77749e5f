// The region records' codecs, apart from read_response.cpp so that neither unit is slow
// to build.
#include "protocol/read/read_response.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::read::RegionScoreBreakdown);
TARMEL_JSON_CODEC(, protocol::read::RankedRegion);
TARMEL_JSON_CODEC(, protocol::read::RegionRetrievalDefaultIntent);
TARMEL_JSON_CODEC(, protocol::read::RegionRetrievalDiagnostics);
TARMEL_JSON_CODEC(, protocol::read::PageRegion);
TARMEL_JSON_CODEC(, protocol::read::PageEntity);
TARMEL_JSON_CODEC(, protocol::read::PageRegionsResponse);
}  // namespace tarmel::json

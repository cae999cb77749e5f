// The document diff's codecs, apart from diff_evidence.cpp so that neither unit is slow
// to build.
#include "protocol/read/diff_evidence.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::read::VisualDocumentDiffChunk);
TARMEL_JSON_CODEC(, protocol::read::VisualDocumentDiffReference);
TARMEL_JSON_CODEC(, protocol::read::VisualDocumentDiffImage);
TARMEL_JSON_CODEC(, protocol::read::VisualDocumentDiffNotice);
TARMEL_JSON_CODEC(, protocol::read::VisualDocumentDiffActionCandidate);
TARMEL_JSON_CODEC(, protocol::read::VisualDocumentDiffItems);
TARMEL_JSON_CODEC(, protocol::read::VisualDocumentDiffVisualState);
TARMEL_JSON_CODEC(, protocol::read::VisualDocumentDiffSnapshot);
TARMEL_JSON_CODEC(, protocol::read::VisualDocumentDiffChanged);
TARMEL_JSON_CODEC(, protocol::read::VisualDocumentDiffCounts);
TARMEL_JSON_CODEC(, protocol::read::VisualDocumentDiff);
}  // namespace tarmel::json

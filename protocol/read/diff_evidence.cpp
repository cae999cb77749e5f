/*
 * Builds, once for the program, the JSON codecs of the evidence, graph, state, notice, layer, link
 * and image records. These match the header's extern declarations of those types.
 */
#include "protocol/read/diff_evidence.hpp"

namespace tarmel::json {
// An empty first argument defines the codec here, where the header passes extern to only declare
// it.
TARMEL_JSON_CODEC(, protocol::read::EvidenceViewport);
TARMEL_JSON_CODEC(, protocol::read::VisualEvidence);
TARMEL_JSON_CODEC(, protocol::read::VisualUncertainty);
TARMEL_JSON_CODEC(, protocol::read::VisualContext);
TARMEL_JSON_CODEC(, protocol::read::VisualScreenshotEvidence);
TARMEL_JSON_CODEC(, protocol::read::VisualEvidenceIndex);
TARMEL_JSON_CODEC(, protocol::read::VisualGraphNode);
TARMEL_JSON_CODEC(, protocol::read::VisualGraphEdge);
TARMEL_JSON_CODEC(, protocol::read::VisualGraph);
TARMEL_JSON_CODEC(, protocol::read::VisualState);
TARMEL_JSON_CODEC(, protocol::read::ReadNotice);
TARMEL_JSON_CODEC(, protocol::read::VisualLayer);
TARMEL_JSON_CODEC(, protocol::read::LinkReference);
TARMEL_JSON_CODEC(, protocol::read::ImageReference);
}  // namespace tarmel::json

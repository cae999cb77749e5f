// The local records' codecs but the request's (local_request_codec.cpp), apart from
// local.cpp so that no unit is slow to build.
#include "protocol/local.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::LocalBridgeEnvelope);
TARMEL_JSON_CODEC(, protocol::LocalBridgeResponse);
TARMEL_JSON_CODEC(, protocol::LocalBridgeBatchRequest);
TARMEL_JSON_CODEC(, protocol::LocalBridgeBatchSessionSummary);
TARMEL_JSON_CODEC(, protocol::LocalBridgeWorkflowFailedStep);
TARMEL_JSON_CODEC(, protocol::LocalBridgeWorkflowSummary);
TARMEL_JSON_CODEC(, protocol::LocalBridgeBatchStepResult);
TARMEL_JSON_CODEC(, protocol::LocalBridgeBatchResponse);
}  // namespace tarmel::json

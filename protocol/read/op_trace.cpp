/*
 * Defines, once for the whole program, the JSON codecs of the six operation-trace and
 * visual-change-wait records whose extern declarations close op_trace.hpp.
 */
#include "protocol/read/op_trace.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::read::BrowserDocumentWatchTrace);
TARMEL_JSON_CODEC(, protocol::read::BrowserOperationTraceInput);
TARMEL_JSON_CODEC(, protocol::read::BrowserOperationTraceEvidence);
TARMEL_JSON_CODEC(, protocol::read::BrowserOperationTraceFailure);
TARMEL_JSON_CODEC(, protocol::read::BrowserOperationTrace);
TARMEL_JSON_CODEC(, protocol::read::VisualChangeWaitResponse);
}  // namespace tarmel::json

/*
 * Builds the JSON codecs for the action failure, action candidates and browser action response
 * records.
 */
#include "protocol/read/responses.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::read::BrowserActionFailure);
TARMEL_JSON_CODEC(, protocol::read::ActionCandidatesResponse);
TARMEL_JSON_CODEC(, protocol::read::BrowserActionResponse);
}  // namespace tarmel::json

/*
 * Defines the JSON codecs of the nine read request records once; the empty first macro argument
 * matches the extern declarations in requests.hpp, so other units use these definitions.
 */
#include "protocol/read/requests.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::read::ReadRequest);
TARMEL_JSON_CODEC(, protocol::read::ActionCandidatesRequest);
TARMEL_JSON_CODEC(, protocol::read::RegionRetrievalRequest);
TARMEL_JSON_CODEC(, protocol::read::BrowserActionRequest);
TARMEL_JSON_CODEC(, protocol::read::BrowserScrollRequest);
TARMEL_JSON_CODEC(, protocol::read::VisualChangeWaitRequest);
TARMEL_JSON_CODEC(, protocol::read::ListTabsRequest);
TARMEL_JSON_CODEC(, protocol::read::BindTabRequest);
TARMEL_JSON_CODEC(, protocol::read::UnbindTabRequest);
}  // namespace tarmel::json

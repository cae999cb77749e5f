/*
 * Emits the shared instances of the JSON codecs for the nine page-information index records,
 * matching the extern declarations at the end of read_response.hpp.
 */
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
}  // namespace tarmel::json

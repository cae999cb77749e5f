// The local request's codec, a union over every request kind: a unit of its own, as it
// is the largest of the local records.
#include "protocol/local.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::LocalBridgeRequest);
}  // namespace tarmel::json

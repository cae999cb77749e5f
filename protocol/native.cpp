/*
 * Builds the JSON codecs for both bridge registry records.
 */
#include "protocol/native.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::BridgeRegistryEntry);
TARMEL_JSON_CODEC(, protocol::BridgeRegistry);
}  // namespace tarmel::json

/*
 * Builds the JSON codec for the operation options record.
 */
#include "protocol/operation.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::BrowserOperationOptions);
}  // namespace tarmel::json

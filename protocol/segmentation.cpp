/*
 * Builds the JSON codec for Bounds once, matching the extern declaration in segmentation.hpp.
 */
#include "protocol/segmentation.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::Bounds);
}  // namespace tarmel::json

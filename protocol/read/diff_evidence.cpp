#include "protocol/read/diff_evidence.hpp"

namespace tarmel::json {
TARMEL_READ_MODEL_ROOT(, VisualState);
}  // namespace tarmel::json

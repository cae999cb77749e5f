#include "protocol/read/op_trace.hpp"

namespace tarmel::json {
TARMEL_READ_MODEL_ROOT(, VisualChangeWaitResponse);
}  // namespace tarmel::json

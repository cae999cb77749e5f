#include "protocol/read/action_candidates.hpp"

namespace tarmel::json {
TARMEL_READ_MODEL_ROOT(, ActionCandidate);
}  // namespace tarmel::json

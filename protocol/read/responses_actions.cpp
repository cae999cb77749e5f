#include "protocol/read/responses.hpp"

namespace tarmel::json {
TARMEL_READ_MODEL_ROOT(, ActionCandidatesResponse);
TARMEL_READ_MODEL_ROOT(, BrowserActionResponse);
}  // namespace tarmel::json

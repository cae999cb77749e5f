#include "protocol/read/responses.hpp"

namespace tarmel::json {
TARMEL_READ_MODEL_ROOT(, ReadResponse);
TARMEL_READ_MODEL_ROOT(, PageRegionsResponse);
TARMEL_READ_MODEL_ROOT(, BrowserSessionListResponse);
TARMEL_READ_MODEL_ROOT(, CloseSessionResponse);
TARMEL_READ_MODEL_ROOT(, BrowserTabListResponse);
TARMEL_READ_MODEL_ROOT(, BindTabResponse);
TARMEL_READ_MODEL_ROOT(, UnbindTabResponse);
TARMEL_READ_MODEL_ROOT(, ActionCandidatesResponse);
TARMEL_READ_MODEL_ROOT(, BrowserActionResponse);
}  // namespace tarmel::json

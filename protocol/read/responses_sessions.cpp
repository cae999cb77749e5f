/*
 * Instantiates read-model roots for the session list and close replies and for the tab list, bind
 * and unbind replies.
 */
#include "protocol/read/responses.hpp"

namespace tarmel::json {
TARMEL_READ_MODEL_ROOT(, BrowserSessionListResponse);
TARMEL_READ_MODEL_ROOT(, CloseSessionResponse);
TARMEL_READ_MODEL_ROOT(, BrowserTabListResponse);
TARMEL_READ_MODEL_ROOT(, BindTabResponse);
TARMEL_READ_MODEL_ROOT(, UnbindTabResponse);
}  // namespace tarmel::json

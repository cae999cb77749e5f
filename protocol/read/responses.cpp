#include "protocol/read/responses.hpp"

// The other replies are instantiated in responses_sessions.cpp and responses_actions.cpp,
// so the three build side by side.
namespace tarmel::json {
TARMEL_READ_MODEL_ROOT(, ReadResponse);
TARMEL_READ_MODEL_ROOT(, PageRegionsResponse);
}  // namespace tarmel::json

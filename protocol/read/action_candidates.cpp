#include "protocol/read/action_candidates.hpp"

namespace tarmel::json {
template Result<protocol::read::ActionCandidate> from_value<protocol::read::ActionCandidate>(JsonValue&&);
template void write_pretty<protocol::read::ActionCandidate>(std::string&, const protocol::read::ActionCandidate&,
                                                            int);
}  // namespace tarmel::json

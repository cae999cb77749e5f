#include "protocol/read/diff_evidence.hpp"

namespace tarmel::json {
template Result<protocol::read::VisualState> from_value<protocol::read::VisualState>(JsonValue&&);
template void write_pretty<protocol::read::VisualState>(std::string&, const protocol::read::VisualState&, int);
}  // namespace tarmel::json

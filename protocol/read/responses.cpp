#include "protocol/read/responses.hpp"

namespace tarmel::json {
template Result<protocol::read::ReadResponse> from_value<protocol::read::ReadResponse>(JsonValue&&);
template void write_pretty<protocol::read::ReadResponse>(std::string&, const protocol::read::ReadResponse&, int);
template Result<protocol::read::PageRegionsResponse> from_value<protocol::read::PageRegionsResponse>(JsonValue&&);
template void write_pretty<protocol::read::PageRegionsResponse>(std::string&,
                                                                const protocol::read::PageRegionsResponse&, int);
}  // namespace tarmel::json

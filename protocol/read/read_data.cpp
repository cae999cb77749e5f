#include "protocol/read/read_data.hpp"

namespace tarmel::json {
template void write_pretty<std::vector<protocol::read::Chunk>>(std::string&,
                                                              const std::vector<protocol::read::Chunk>&, int,
                                                              const WriteOptions&);
}  // namespace tarmel::json

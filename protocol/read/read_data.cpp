/*
 * Defines, once for the whole program, the JSON codecs of the nine read records declared in
 * read_data.hpp and the write_pretty specialization for a chunk list that the header declares
 * extern.
 */
#include "protocol/read/read_data.hpp"

namespace tarmel::json {
// Its template argument and parameter list must match the extern declaration in read_data.hpp, or
// this defines a different specialization.
template void write_pretty<std::vector<protocol::read::Chunk>>(std::string&,
                                                              const std::vector<protocol::read::Chunk>&, int,
                                                              const WriteOptions&);
TARMEL_JSON_CODEC(, protocol::read::Chunk);
TARMEL_JSON_CODEC(, protocol::read::ReadStats);
TARMEL_JSON_CODEC(, protocol::read::VisualStabilityTrace);
TARMEL_JSON_CODEC(, protocol::read::ScrollStateTrace);
TARMEL_JSON_CODEC(, protocol::read::ScrollRoundTrace);
TARMEL_JSON_CODEC(, protocol::read::ScrollTrace);
TARMEL_JSON_CODEC(, protocol::read::FrameRegistryEntry);
TARMEL_JSON_CODEC(, protocol::read::ScrollerContext);
TARMEL_JSON_CODEC(, protocol::read::ReadTrace);
}  // namespace tarmel::json

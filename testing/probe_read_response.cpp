// The page read model: page regions and the read response.
#include "protocol/read/action_candidates.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/read/op_trace.hpp"
#include "protocol/read/read_data.hpp"
#include "protocol/read/responses.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {

using namespace protocol::read;

TARMEL_PROBE_RECORD(PageRegion, "PageRegion");
TARMEL_PROBE_RECORD(PageEntity, "PageEntity");
TARMEL_PROBE_RECORD(PageRegionsResponse, "PageRegionsResponse");
TARMEL_PROBE_RECORD(ReadContinuation, "ReadContinuation");
TARMEL_PROBE_RECORD(ReadResponse, "ReadResponse");

}  // namespace tarmel::testing

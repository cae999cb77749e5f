// The page read model: chunks, stats and read traces.
#include "protocol/read/action_candidates.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/read/op_trace.hpp"
#include "protocol/read/read_data.hpp"
#include "protocol/read/responses.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {

using namespace protocol::read;

// Chunk is read through probe_record: with text input straight from the JSON text, otherwise
// parsed into a JsonValue first; a failed parse or read gives exit code 1 and the error's text.
TARMEL_PROBE_RECORD(Chunk, "Chunk");
TARMEL_PROBE_RECORD(ReadStats, "ReadStats");
TARMEL_PROBE_RECORD(VisualStabilityTrace, "VisualStabilityTrace");
TARMEL_PROBE_RECORD(ScrollStateTrace, "ScrollStateTrace");
TARMEL_PROBE_RECORD(ScrollRoundTrace, "ScrollRoundTrace");
TARMEL_PROBE_RECORD(ScrollTrace, "ScrollTrace");
TARMEL_PROBE_RECORD(FrameRegistryEntry, "FrameRegistryEntry");
TARMEL_PROBE_RECORD(ScrollerContext, "ScrollerContext");
TARMEL_PROBE_RECORD(ReadTrace, "ReadTrace");

}  // namespace tarmel::testing

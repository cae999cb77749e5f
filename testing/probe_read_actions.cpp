// The page read model: action candidates.
#include "protocol/read/action_candidates.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/read/op_trace.hpp"
#include "protocol/read/read_data.hpp"
#include "protocol/read/responses.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {

using namespace protocol::read;

// record_probe finds a type only by this string, not by its C++ name, so each string here must
// match the one ListsEveryRecord expects.
TARMEL_PROBE_RECORD(ActionOption, "ActionOption");
TARMEL_PROBE_RECORD(ActionRisk, "ActionRisk");
TARMEL_PROBE_RECORD(ActionPolicyDecision, "ActionPolicyDecision");
TARMEL_PROBE_RECORD(ActionCandidateIdentity, "ActionCandidateIdentity");
TARMEL_PROBE_RECORD(ActionCandidate, "ActionCandidate");

}  // namespace tarmel::testing

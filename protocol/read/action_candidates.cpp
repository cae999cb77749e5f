/*
 * Builds the JSON codecs for the five action candidate records: option, risk, policy decision,
 * identity and candidate.
 */
#include "protocol/read/action_candidates.hpp"

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::read::ActionOption);
TARMEL_JSON_CODEC(, protocol::read::ActionRisk);
TARMEL_JSON_CODEC(, protocol::read::ActionPolicyDecision);
TARMEL_JSON_CODEC(, protocol::read::ActionCandidateIdentity);
TARMEL_JSON_CODEC(, protocol::read::ActionCandidate);
}  // namespace tarmel::json

// The JSON value and the foundation records.
#include "protocol/error.hpp"
#include "protocol/segmentation.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {
namespace {

// Parses the input as JSON text whatever the --from choice is; a parse failure gives code 1 with
// the parser's message.
ProbeOutcome probe_value(std::string_view input, ProbeFrom, ProbeWrite write) {
  auto v = json::parse(input);
  if (!v) return {1, v.error().display()};
  if (write == ProbeWrite::Compact) return {0, json::to_compact(*v)};
  if (write == ProbeWrite::Pretty) return {0, json::to_pretty(*v)};
  // Any other write choice has no text for a bare JSON value, so it gives code 2.
  return {2, "this type has no such text"};
}

ProbeRegistration value_reg("JsonValue", &probe_value);

}  // namespace

TARMEL_PROBE_RECORD(protocol::Bounds, "Bounds");
TARMEL_PROBE_RECORD(protocol::BridgeError, "BridgeError");

}  // namespace tarmel::testing

// The bridge host's own messages: what the extension sends and what it is sent.
#include "protocol/extension.hpp"
#include "testing/probe_registry.hpp"

namespace tarmel::testing {
namespace {

// The host parses a native message into a value and reads the message from that
// value, so both --from choices take that one path.
ProbeOutcome probe_extension_message(std::string_view input, ProbeFrom, ProbeWrite write) {
  return probe_record<protocol::ExtensionMessage>(input, ProbeFrom::Value, write);
}

ProbeRegistration extension_message_reg("ExtensionMessage", &probe_extension_message);

}  // namespace

TARMEL_PROBE_RECORD(protocol::BridgeCommand, "BridgeCommand");
TARMEL_PROBE_RECORD(protocol::BrowserCommandName, "BrowserCommandName");

}  // namespace tarmel::testing

#include "protocol/extension.hpp"

namespace tarmel::protocol {

namespace {

// The one constructor of the commands that carry a record.
template <class R>
json::Result<BridgeCommand> make_command(std::string&& request_id, BrowserCommandName name, const R& request) {
  return BridgeCommand{BridgeCommand::Command{std::move(request_id), name, json::to_value(request)}};
}

}  // namespace

TARMEL_LOCAL_REQUEST_KINDS(TARMEL_LK_CONSTRUCTOR_DEF)

}  // namespace tarmel::protocol

namespace tarmel::json {
TARMEL_JSON_CODEC(, protocol::ExtensionMessage);
TARMEL_JSON_CODEC(, protocol::BridgeCommand);
}  // namespace tarmel::json

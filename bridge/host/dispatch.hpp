#pragma once

// One local request as one browser command: the command of each kind (from the kind
// table, protocol/local_kinds.hpp) and its forwarding with the kind's host wait,
// alone or as a batch step.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/host/forward.hpp"
#include "json/error.hpp"
#include "protocol/extension.hpp"
#include "protocol/local.hpp"

namespace tarmel::bridge::host::dispatch {

// The browser command of a forwarded kind under `request_id` ("search" as a read of the
// engine's result page); unset for status and batch; the JSON writer's error when the
// request cannot become parameters.
std::optional<json::Result<protocol::BridgeCommand>> command_for(const protocol::LocalBridgeRequest& request,
                                                                 std::string request_id);

// A request on its own, through the extension with its kind's host wait
// (bridge/waits.hpp). Status and batch are not browser commands: an internal error.
boost::asio::awaitable<protocol::LocalBridgeResponse> forward_request(const protocol::LocalBridgeRequest& request,
                                                                      const forward::ExtensionLink& link);

// One batch step through the extension with the step's own wait. Kinds a batch may not
// contain are refused without forwarding.
boost::asio::awaitable<protocol::LocalBridgeResponse> forward_local_step(const protocol::LocalBridgeRequest& request,
                                                                         const forward::ExtensionLink& link,
                                                                         std::uint64_t wait_ms);

}  // namespace tarmel::bridge::host::dispatch

#pragma once

// Where an authenticated local request goes: status is answered here, a batch goes to
// the batch runner, whose steps dispatch forwards, and every other kind is one browser
// command forwarded by dispatch. The batch runner and dispatch know nothing of each
// other.

#include <boost/asio/awaitable.hpp>

#include "bridge/host/forward.hpp"
#include "protocol/local.hpp"

namespace tarmel::bridge::host::router {

// Serves one authenticated request.
boost::asio::awaitable<protocol::LocalBridgeResponse> handle_local_request(protocol::LocalBridgeRequest request,
                                                                           const forward::ExtensionLink& link);

}  // namespace tarmel::bridge::host::router

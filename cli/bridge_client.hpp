#pragma once

// tarmel-web's request routine: read the registry, try the entries for the browser
// asked for one after another, and take the first reply of any kind.

#include <cstdint>
#include <optional>

#include "bridge/paths.hpp"
#include "cli/failure.hpp"
#include "protocol/local.hpp"

namespace tarmel::cli {

// How long one attempt may take: the client wait of the request's kind
// (bridge::waits::client_wait_ms).
std::uint64_t client_deadline_ms(const protocol::LocalBridgeRequest& request);

// The first LocalBridgeResponse any entry delivers, whatever it says; when none
// answers, a failure naming every attempt.
Outcome<protocol::LocalBridgeResponse> send_to_bridge(const protocol::LocalBridgeRequest& request,
                                                      std::optional<bridge::BrowserKind> browser);

}  // namespace tarmel::cli

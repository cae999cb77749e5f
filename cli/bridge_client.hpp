#pragma once

// tarmel-web's request routine: read the registry, try the entries for the browser
// asked for one after another, and take the first reply of any kind.

#include <cstdint>
#include <optional>

#include "bridge/paths.hpp"
#include "cli/failure.hpp"
#include "protocol/local.hpp"

namespace tarmel::cli {

// How long one attempt may take: 3000 ms for status, 15000 ms for the quick kinds,
// else the request's timeoutMs + 10000 (70000 without one). A batch may run for its
// whole time-out (120000 ms without one), so its attempt waits that + 10000: a batch
// still running is never sent again to the next bridge. Saturates at the largest value.
std::uint64_t client_deadline_ms(const protocol::LocalBridgeRequest& request);

// The first LocalBridgeResponse any entry delivers, whatever it says; when none
// answers, a failure naming every attempt.
Outcome<protocol::LocalBridgeResponse> send_to_bridge(const protocol::LocalBridgeRequest& request,
                                                      std::optional<bridge::BrowserKind> browser);

}  // namespace tarmel::cli

#pragma once

// What each local request kind becomes: answered by the host (status), run by the
// batch runner (batch), or one browser command with its parameters and the host's wait.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/host/forward.hpp"
#include "json/error.hpp"
#include "protocol/extension.hpp"
#include "protocol/local.hpp"

namespace tarmel::bridge::host::dispatch {

inline constexpr std::uint64_t kQuickWaitMs = 10000;
inline constexpr std::uint64_t kDefaultWaitMs = 65000;
inline constexpr std::uint64_t kExtensionGraceMs = 5000;

// The browser command of a forwarded kind under `request_id` ("search" as a read of the
// engine's result page); unset for status and batch; the JSON writer's error when the
// request cannot become parameters.
std::optional<json::Result<protocol::BridgeCommand>> command_for(const protocol::LocalBridgeRequest& request,
                                                                 std::string request_id);

// The request's own timeoutMs, for the kinds that carry one.
std::optional<std::uint64_t> request_timeout_ms(const protocol::LocalBridgeRequest& request);
// The same, made present (batch steps pass the extension a cut-down time).
void set_request_timeout_ms(protocol::LocalBridgeRequest& request, std::uint64_t timeout_ms);

// The quick kinds, waited on for 10000 ms whatever their own time-out.
bool is_quick_kind(const protocol::LocalBridgeRequest& request);

// timeoutMs + 5000 (saturating), 65000 without one; 10000 for the quick kinds.
std::uint64_t host_wait_ms(const protocol::LocalBridgeRequest& request);

// Serves one authenticated request.
boost::asio::awaitable<protocol::LocalBridgeResponse> handle_local_request(protocol::LocalBridgeRequest request,
                                                                           const forward::ExtensionLink& link);

// One batch step through the extension with the step's own wait. Kinds a batch may not
// contain are refused without forwarding.
boost::asio::awaitable<protocol::LocalBridgeResponse> forward_local_step(const protocol::LocalBridgeRequest& request,
                                                                         const forward::ExtensionLink& link,
                                                                         std::uint64_t wait_ms);

// a + b, stopping at the largest value.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace tarmel::bridge::host::dispatch

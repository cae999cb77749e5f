#pragma once

// How long each side waits for a local request, by its kind's pace (the kind table,
// protocol/local_kinds.hpp): the host for the extension's result, a client for the
// host's reply on one registry entry, and the host for one step of a batch. The
// client waits 5000 ms longer than the host, so the host's own time-out reply can
// still reach it. Every sum saturates at the largest value instead of wrapping.

#include <cstdint>
#include <optional>

#include "protocol/local.hpp"

namespace tarmel::bridge::waits {

// The host, for the extension's result.
inline constexpr std::uint64_t kHostQuickMs = 10000;
inline constexpr std::uint64_t kHostGraceMs = 5000;
inline constexpr std::uint64_t kHostUntimedMs = 65000;

// A client, for the host's reply.
inline constexpr std::uint64_t kClientInstantMs = 3000;
inline constexpr std::uint64_t kClientQuickMs = 15000;
inline constexpr std::uint64_t kClientGraceMs = 10000;
inline constexpr std::uint64_t kClientUntimedMs = 70000;

// A batch without its own timeoutMs runs this long.
inline constexpr std::uint64_t kBatchDefaultTimeoutMs = 120000;
// A timed batch step without its own timeoutMs is sent with this one.
inline constexpr std::uint64_t kStepDefaultTimeoutMs = 60000;

// The request's own timeoutMs (a batch's is the whole batch's), for the kinds that
// carry one.
std::optional<std::uint64_t> own_timeout_ms(const protocol::LocalBridgeRequest& request);

// How long the host waits for the extension's result of a request it forwards:
// 10000 for the quick kinds whatever their own time-out, else timeoutMs + 5000
// (65000 without one). Unset for the kinds it does not forward (status, batch).
std::optional<std::uint64_t> host_wait_ms(const protocol::LocalBridgeRequest& request);

// How long a client waits for the host's reply on one entry: 3000 for status, 15000
// for the quick kinds, else timeoutMs + 10000 (70000 without one). A batch may run
// for its whole time-out (120000 without one), so a client waits that + 10000: a
// batch still running is never sent again to the next bridge.
std::uint64_t client_wait_ms(const protocol::LocalBridgeRequest& request);

// One batch step with `remaining_ms` left of the batch's deadline: returns the step's
// host wait, its kind's host wait cut to the remaining time. A timed step's timeoutMs
// is then set (made present) so that the extension gives up inside that wait: the
// host wait - 5000 (at least 1), but never more than its own timeoutMs, or 60000
// without one. Any other step waits at most 10000 and is left as it is.
std::uint64_t fit_step(protocol::LocalBridgeRequest& step, std::uint64_t remaining_ms);

}  // namespace tarmel::bridge::waits

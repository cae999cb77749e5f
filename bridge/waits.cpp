/*
 * Computes the waits from each request kind's pace in the kind table, reading or setting a kind's
 * timeoutMs only where that kind's parameters have one. A compile-time check walks the request
 * variant's alternatives beside the table by index, so the table's order must match the variant's.
 */
#include "bridge/waits.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <variant>

#include "base/saturating.hpp"

namespace tarmel::bridge::waits {

namespace {

using protocol::LocalBridgeRequest;
using protocol::LocalPace;

template <class K>
constexpr bool has_timeout = requires(K k) { k.params.timeout_ms; };

// A kind waited for by its own time-out must be able to carry one.
template <std::size_t... I>
constexpr bool timed_kinds_carry_timeouts(std::index_sequence<I...>) {
  constexpr auto timed = [](LocalPace p) { return p == LocalPace::Timed || p == LocalPace::WholeBatch; };
  // Fails the build when a Timed or WholeBatch kind has no params.timeout_ms, because
  // own_timeout_ms would then always be unset for it.
  return ((!timed(protocol::kLocalKindFacts[I].pace) ||
           has_timeout<std::variant_alternative_t<I, LocalBridgeRequest::Kind>>) &&
          ...);
}
static_assert(timed_kinds_carry_timeouts(std::make_index_sequence<std::variant_size_v<LocalBridgeRequest::Kind>>{}));

using base::saturating_add;
using base::saturating_sub;

void set_own_timeout_ms(LocalBridgeRequest& request, std::uint64_t timeout_ms) {
  std::visit(
      [&](auto& k) {
        // Kinds without the field are left untouched.
        if constexpr (has_timeout<std::decay_t<decltype(k)>>) k.params.timeout_ms = timeout_ms;
      },
      request.kind);
}

}  // namespace

std::optional<std::uint64_t> own_timeout_ms(const LocalBridgeRequest& request) {
  return std::visit(
      [](const auto& k) -> std::optional<std::uint64_t> {
        if constexpr (has_timeout<std::decay_t<decltype(k)>>) return k.params.timeout_ms;
        else return std::nullopt;
      },
      request.kind);
}

std::optional<std::uint64_t> host_wait_ms(const LocalBridgeRequest& request) {
  switch (request.facts().pace) {
    case LocalPace::Quick:
      return kHostQuickMs;
    case LocalPace::Timed: {
      const auto own = own_timeout_ms(request);
      // A timeoutMs of 30000 gives 35000; a value near the uint64 maximum saturates instead of
      // wrapping to a small wait.
      return own ? saturating_add(*own, kHostGraceMs) : kHostUntimedMs;
    }
    case LocalPace::Instant:
    case LocalPace::WholeBatch:
      break;
  }
  return std::nullopt;
}

std::uint64_t client_wait_ms(const LocalBridgeRequest& request) {
  switch (request.facts().pace) {
    case LocalPace::Instant:
      return kClientInstantMs;
    case LocalPace::Quick:
      return kClientQuickMs;
    case LocalPace::Timed: {
      const auto own = own_timeout_ms(request);
      return own ? saturating_add(*own, kClientGraceMs) : kClientUntimedMs;
    }
    case LocalPace::WholeBatch:
      // A batch without timeoutMs waits 120000 + 10000 = 130000.
      return saturating_add(own_timeout_ms(request).value_or(kBatchDefaultTimeoutMs), kClientGraceMs);
  }
  return kClientUntimedMs;
}

std::uint64_t fit_step(LocalBridgeRequest& step, std::uint64_t remaining_ms) {
  const protocol::LocalKindFacts& facts = step.facts();
  if (!facts.step || facts.pace != LocalPace::Timed) return std::min(remaining_ms, kHostQuickMs);
  const auto own = own_timeout_ms(step);
  // A Timed kind always has a host wait, so the dereference never meets an unset value.
  const std::uint64_t host_wait = std::min(remaining_ms, *host_wait_ms(step));
  const std::uint64_t sent =
      std::min(std::max<std::uint64_t>(saturating_sub(host_wait, kHostGraceMs), 1), own.value_or(kStepDefaultTimeoutMs));
  set_own_timeout_ms(step, sent);
  return host_wait;
}

}  // namespace tarmel::bridge::waits

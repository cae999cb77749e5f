#include "cli/bridge_client.hpp"

#include <limits>
#include <string>
#include <type_traits>
#include <variant>

#include "bridge/local_transport.hpp"
#include "bridge/registry.hpp"
#include "bridge/routing.hpp"

namespace tarmel::cli {

namespace {

using L = protocol::LocalBridgeRequest;

constexpr std::uint64_t kStatusMs = 3000;
constexpr std::uint64_t kQuickMs = 15000;
constexpr std::uint64_t kMarginMs = 10000;
constexpr std::uint64_t kNoTimeoutMs = 70000;
constexpr std::uint64_t kBatchDefaultMs = 120000;

std::uint64_t plus_margin(std::uint64_t ms) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return ms > kMax - kMarginMs ? kMax : ms + kMarginMs;
}

std::string no_bridge_text(std::optional<bridge::BrowserKind> browser) {
  if (!browser)
    return "no local bridge is registered; install the native host and reload the Chrome extension, or Edge if "
           "Chrome is not installed";
  const std::string name(browser->name());
  return "no local " + name +
         " bridge is registered; install the native host with `tarmel-web install-bridge "
         "--browser " +
         name + "` and reload the " + name + " extension";
}

}  // namespace

std::uint64_t client_deadline_ms(const protocol::LocalBridgeRequest& request) {
  return std::visit(
      [](const auto& kind) -> std::uint64_t {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, L::Status>) {
          return kStatusMs;
        } else if constexpr (std::is_same_v<K, L::GetActionableElements> || std::is_same_v<K, L::GetPageRegions> ||
                             std::is_same_v<K, L::ListSessions> || std::is_same_v<K, L::CloseSession> ||
                             std::is_same_v<K, L::ListTabs> || std::is_same_v<K, L::UnbindTab>) {
          return kQuickMs;
        } else if constexpr (std::is_same_v<K, L::Batch>) {
          return plus_margin(kind.params.timeout_ms.value_or(kBatchDefaultMs));
        } else {
          return kind.params.timeout_ms ? plus_margin(*kind.params.timeout_ms) : kNoTimeoutMs;
        }
      },
      request.kind);
}

Outcome<protocol::LocalBridgeResponse> send_to_bridge(const protocol::LocalBridgeRequest& request,
                                                      std::optional<bridge::BrowserKind> browser) {
  auto registry = bridge::registry::read_registry();
  if (!registry) return Failure(registry.error().message);
  const std::uint64_t deadline = client_deadline_ms(request);
  const auto entries = bridge::routing::ordered_bridge_entries(registry->entries, browser);
  if (entries.empty()) return Failure(no_bridge_text(browser));

  std::string lines;
  for (const protocol::BridgeRegistryEntry* entry : entries) {
    auto reply = bridge::send_to_bridge_socket(entry->socket_path, entry->auth_token, request, deadline);
    if (reply) return std::move(*reply);
    if (!lines.empty()) lines += '\n';
    lines += entry->socket_path + ": " + reply.error().message;
  }
  const std::string label = browser ? std::string(browser->name()) : "auto chrome->edge";
  return Failure("no registered bridge responded for " + label + ":\n" + lines);
}

}  // namespace tarmel::cli

/*
 * Sends one request to the first registered bridge that answers, trying entries in routing order
 * with the same per-entry deadline for each. A registry that cannot be read ends the attempt with
 * its message. An empty order gives install advice. When every entry fails, each socket's error is
 * listed on its own line.
 */
#include "cli/bridge_client.hpp"

#include <string>

#include "bridge/local_transport.hpp"
#include "bridge/registry.hpp"
#include "bridge/routing.hpp"
#include "bridge/waits.hpp"

namespace tarmel::cli {

namespace {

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
  return bridge::waits::client_wait_ms(request);
}

Outcome<protocol::LocalBridgeResponse> send_to_bridge(const protocol::LocalBridgeRequest& request,
                                                      std::optional<bridge::BrowserKind> browser) {
  auto registry = bridge::registry::read_registry();
  if (!registry) return Failure(registry.error().message);
  const std::uint64_t deadline = client_deadline_ms(request);
  // The pointers refer into registry, which lives until this function returns.
  const auto entries = bridge::routing::ordered_bridge_entries(registry->entries, browser);
  if (entries.empty()) return Failure(no_bridge_text(browser));

  std::string lines;
  for (const protocol::BridgeRegistryEntry* entry : entries) {
    // Each attempt gets the full client wait, so the total time grows with the number of entries
    // tried.
    auto reply = bridge::send_to_bridge_socket(entry->socket_path, entry->auth_token, request, deadline);
    if (reply) return std::move(*reply);
    if (!lines.empty()) lines += '\n';
    lines += entry->socket_path + ": " + reply.error().message;
  }
  // Automatic routing has no browser name, so a fixed label names it.
  const std::string label = browser ? std::string(browser->name()) : "auto chrome->edge";
  return Failure("no registered bridge responded for " + label + ":\n" + lines);
}

}  // namespace tarmel::cli

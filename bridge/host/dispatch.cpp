/*
 * Turns one local request into one browser command and forwards it over the extension link.
 * command_for visits the request's kind variant, where each alternative has a command_of overload
 * generated from the kind-table macro. forward_request takes the kind's host wait, while
 * forward_local_step first checks that the kind may be a batch step. Both then go through
 * forward_with_wait, which builds the command under a fresh UUID request id and awaits
 * forward::forward_command. Every refusal is a failed response with no data.
 */
#include "bridge/host/dispatch.hpp"

#include <utility>
#include <variant>

#include "bridge/ids.hpp"
#include "bridge/waits.hpp"

namespace tarmel::bridge::host::dispatch {

namespace {

using protocol::BridgeCommand;
using protocol::BridgeError;
using protocol::BrowserCommandName;
using protocol::LocalBridgeRequest;
using protocol::LocalBridgeResponse;

using Built = std::optional<json::Result<BridgeCommand>>;

// command_of(request struct, id) for every kind, from its row.
TARMEL_LOCAL_REQUEST_KINDS(TARMEL_LK_HOST_COMMAND)

LocalBridgeResponse refused(BridgeError error) { return LocalBridgeResponse{false, std::nullopt, std::move(error)}; }

boost::asio::awaitable<LocalBridgeResponse> forward_with_wait(const LocalBridgeRequest& request,
                                                              const forward::ExtensionLink& link,
                                                              std::uint64_t wait_ms) {
  // Two distinct failures: an unset optional means the kind has no browser command (status or
  // batch), so it is an internal error. A set result holding an error means the parameters could
  // not be written, which is the caller's bad request.
  auto command = command_for(request, ids::new_uuid_string());
  if (!command) co_return refused(BridgeError::internal("not a browser command"));
  if (!*command) co_return refused(BridgeError::invalid_request(command->error().display()));
  co_return co_await forward::forward_command(std::move(**command), link, wait_ms);
}

}  // namespace

std::optional<json::Result<BridgeCommand>> command_for(const LocalBridgeRequest& request, std::string id) {
  return std::visit([&](const auto& r) { return command_of(r, std::move(id)); }, request.kind);
}

boost::asio::awaitable<LocalBridgeResponse> forward_request(const LocalBridgeRequest& request,
                                                            const forward::ExtensionLink& link) {
  // Unset for kinds that are not browser commands, so those are refused before any id is made or
  // anything is sent.
  const auto wait = waits::host_wait_ms(request);
  if (!wait) co_return refused(BridgeError::internal("not a browser command"));
  co_return co_await forward_with_wait(request, link, *wait);
}

boost::asio::awaitable<LocalBridgeResponse> forward_local_step(const LocalBridgeRequest& request,
                                                               const forward::ExtensionLink& link,
                                                               std::uint64_t wait_ms) {
  // The step fact is false for status, batch and the tab-management kinds, so they are refused
  // here without reaching the extension.
  if (!request.facts().step)
    co_return refused(
        BridgeError::invalid_request("batch steps cannot contain status, nested batch, or tab-management requests"));
  co_return co_await forward_with_wait(request, link, wait_ms);
}

}  // namespace tarmel::bridge::host::dispatch

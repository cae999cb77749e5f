/*
 * Routes one authenticated local request by kind: a status request is answered here with the
 * connection flag and this process's id, a batch runs through the batch runner, and every other
 * kind is forwarded once through dispatch.
 */
#include "bridge/host/router.hpp"

#include <variant>

#include "bridge/host/batch.hpp"
#include "bridge/host/dispatch.hpp"
#include "platform/process.hpp"

namespace tarmel::bridge::host::router {

namespace {

using protocol::LocalBridgeRequest;
using protocol::LocalBridgeResponse;

LocalBridgeResponse status_reply() {
  json::JsonValue data = json::JsonValue::object();
  data.set("connected", json::JsonValue(true));
  data.set("pid", json::JsonValue(platform::process_id()));
  return LocalBridgeResponse{true, std::move(data), std::nullopt};
}

}  // namespace

boost::asio::awaitable<LocalBridgeResponse> handle_local_request(LocalBridgeRequest request,
                                                                 const forward::ExtensionLink& link) {
  if (std::holds_alternative<LocalBridgeRequest::Status>(request.kind)) co_return status_reply();
  if (auto* b = std::get_if<LocalBridgeRequest::Batch>(&request.kind)) {
    // The forwarder captures link by reference, so the link must stay alive until the awaited
    // batch finishes, as it must for the whole coroutine.
    const batch::StepForwarder forward = [&link](const LocalBridgeRequest& step, std::uint64_t wait) {
      return dispatch::forward_local_step(step, link, wait);
    };
    co_return co_await batch::run_local_batch(b->params, forward);
  }
  co_return co_await dispatch::forward_request(request, link);
}

}  // namespace tarmel::bridge::host::router

#include "bridge/host/dispatch.hpp"

#include "bridge/host/batch.hpp"
#include "bridge/ids.hpp"
#include "platform/process.hpp"

namespace tarmel::bridge::host::dispatch {

namespace {

using protocol::BridgeCommand;
using protocol::BridgeError;
using protocol::LocalBridgeRequest;
using protocol::LocalBridgeResponse;
using L = LocalBridgeRequest;

template <class P>
constexpr bool has_timeout = requires(P p) { p.params.timeout_ms; };

}  // namespace

std::optional<json::Result<BridgeCommand>> command_for(const LocalBridgeRequest& request, std::string id) {
  using Out = std::optional<json::Result<BridgeCommand>>;
  return std::visit(
      [&](const auto& r) -> Out {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, L::Status> || std::is_same_v<R, L::Batch>) return std::nullopt;
        else if constexpr (std::is_same_v<R, L::Read>) return BridgeCommand::read_page(std::move(id), r.params);
        else if constexpr (std::is_same_v<R, L::Search>)
          return BridgeCommand::read_page(std::move(id), r.params.to_read_request());
        else if constexpr (std::is_same_v<R, L::DownloadImages>)
          return BridgeCommand::download_images(std::move(id), r.params);
        else if constexpr (std::is_same_v<R, L::CaptureScreenshot>)
          return BridgeCommand::capture_screenshot(std::move(id), r.params);
        else if constexpr (std::is_same_v<R, L::GetActionableElements>)
          return BridgeCommand::get_actionable_elements(std::move(id), r.params);
        else if constexpr (std::is_same_v<R, L::GetPageRegions>)
          return BridgeCommand::get_page_regions(std::move(id), r.params);
        else if constexpr (std::is_same_v<R, L::PerformAction>)
          return BridgeCommand::perform_action(std::move(id), r.params);
        else if constexpr (std::is_same_v<R, L::Scroll>) return BridgeCommand::scroll_page(std::move(id), r.params);
        else if constexpr (std::is_same_v<R, L::WaitForVisualChange>)
          return BridgeCommand::wait_for_visual_change(std::move(id), r.params);
        else if constexpr (std::is_same_v<R, L::ListSessions>)
          return json::Result<BridgeCommand>(BridgeCommand{BridgeCommand::Command{
              std::move(id), protocol::BrowserCommandName::ListSessions, json::JsonValue::object()}});
        else if constexpr (std::is_same_v<R, L::CloseSession>)
          return json::Result<BridgeCommand>(BridgeCommand::close_session(std::move(id), r.session_id));
        else if constexpr (std::is_same_v<R, L::ListTabs>)
          return json::Result<BridgeCommand>(BridgeCommand::list_tabs(std::move(id)));
        else if constexpr (std::is_same_v<R, L::BindTab>) return BridgeCommand::bind_tab(std::move(id), r.params);
        else if constexpr (std::is_same_v<R, L::UnbindTab>) return BridgeCommand::unbind_tab(std::move(id), r.params);
      },
      request.kind);
}

std::optional<std::uint64_t> request_timeout_ms(const LocalBridgeRequest& request) {
  return std::visit(
      [](const auto& r) -> std::optional<std::uint64_t> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (has_timeout<R> && !std::is_same_v<R, L::Batch>) return r.params.timeout_ms;
        else return std::nullopt;
      },
      request.kind);
}

void set_request_timeout_ms(LocalBridgeRequest& request, std::uint64_t timeout_ms) {
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (has_timeout<R> && !std::is_same_v<R, L::Batch>) r.params.timeout_ms = timeout_ms;
      },
      request.kind);
}

bool is_quick_kind(const LocalBridgeRequest& request) {
  return std::holds_alternative<L::GetActionableElements>(request.kind) ||
         std::holds_alternative<L::GetPageRegions>(request.kind) ||
         std::holds_alternative<L::ListSessions>(request.kind) ||
         std::holds_alternative<L::CloseSession>(request.kind) || std::holds_alternative<L::ListTabs>(request.kind) ||
         std::holds_alternative<L::UnbindTab>(request.kind);
}

std::uint64_t host_wait_ms(const LocalBridgeRequest& request) {
  if (is_quick_kind(request)) return kQuickWaitMs;
  auto own = request_timeout_ms(request);
  return own ? saturating_add(*own, kExtensionGraceMs) : kDefaultWaitMs;
}

namespace {

boost::asio::awaitable<LocalBridgeResponse> forward_with_wait(const LocalBridgeRequest& request,
                                                              const forward::ExtensionLink& link,
                                                              std::uint64_t wait_ms) {
  auto command = command_for(request, ids::new_uuid_string());
  if (!command) co_return LocalBridgeResponse{false, std::nullopt, BridgeError::internal("not a browser command")};
  if (!*command)
    co_return LocalBridgeResponse{false, std::nullopt, BridgeError::invalid_request(command->error().display())};
  co_return co_await forward::forward_command(std::move(**command), link, wait_ms);
}

}  // namespace

boost::asio::awaitable<LocalBridgeResponse> handle_local_request(LocalBridgeRequest request,
                                                                 const forward::ExtensionLink& link) {
  if (std::holds_alternative<L::Status>(request.kind)) {
    json::JsonValue data = json::JsonValue::object();
    data.set("connected", json::JsonValue(true));
    data.set("pid", json::JsonValue(platform::process_id()));
    co_return LocalBridgeResponse{true, std::move(data), std::nullopt};
  }
  if (auto* b = std::get_if<L::Batch>(&request.kind)) co_return co_await batch::run_local_batch(b->params, link);
  co_return co_await forward_with_wait(request, link, host_wait_ms(request));
}

boost::asio::awaitable<LocalBridgeResponse> forward_local_step(const LocalBridgeRequest& request,
                                                               const forward::ExtensionLink& link,
                                                               std::uint64_t wait_ms) {
  if (std::holds_alternative<L::Status>(request.kind) || std::holds_alternative<L::Batch>(request.kind) ||
      std::holds_alternative<L::ListTabs>(request.kind) || std::holds_alternative<L::BindTab>(request.kind) ||
      std::holds_alternative<L::UnbindTab>(request.kind))
    co_return LocalBridgeResponse{
        false, std::nullopt,
        BridgeError::invalid_request("batch steps cannot contain status, nested batch, or tab-management requests")};
  co_return co_await forward_with_wait(request, link, wait_ms);
}

}  // namespace tarmel::bridge::host::dispatch

#include "protocol/extension.hpp"

namespace tarmel::protocol {

namespace {

template <class R>
json::Result<BridgeCommand> command_of(std::string&& request_id, BrowserCommandName name, const R& request) {
  return BridgeCommand{BridgeCommand::Command{std::move(request_id), name, json::to_value(request)}};
}

}  // namespace

json::Result<BridgeCommand> BridgeCommand::read_page(std::string request_id, const read::ReadRequest& request) {
  return command_of(std::move(request_id), BrowserCommandName::ReadPage, request);
}

json::Result<BridgeCommand> BridgeCommand::download_images(std::string request_id,
                                                           const read::DownloadImagesRequest& request) {
  return command_of(std::move(request_id), BrowserCommandName::DownloadPageImages, request);
}

json::Result<BridgeCommand> BridgeCommand::capture_screenshot(std::string request_id,
                                                              const read::CaptureScreenshotRequest& request) {
  return command_of(std::move(request_id), BrowserCommandName::CaptureScreenshot, request);
}

json::Result<BridgeCommand> BridgeCommand::get_actionable_elements(std::string request_id,
                                                                   const read::ActionCandidatesRequest& request) {
  return command_of(std::move(request_id), BrowserCommandName::GetActionableElements, request);
}

json::Result<BridgeCommand> BridgeCommand::get_page_regions(std::string request_id,
                                                            const read::RegionRetrievalRequest& request) {
  return command_of(std::move(request_id), BrowserCommandName::GetPageRegions, request);
}

json::Result<BridgeCommand> BridgeCommand::perform_action(std::string request_id,
                                                          const read::BrowserActionRequest& request) {
  return command_of(std::move(request_id), BrowserCommandName::PerformAction, request);
}

json::Result<BridgeCommand> BridgeCommand::scroll_page(std::string request_id,
                                                       const read::BrowserScrollRequest& request) {
  return command_of(std::move(request_id), BrowserCommandName::ScrollPage, request);
}

json::Result<BridgeCommand> BridgeCommand::wait_for_visual_change(std::string request_id,
                                                                  const read::VisualChangeWaitRequest& request) {
  return command_of(std::move(request_id), BrowserCommandName::WaitForVisualChange, request);
}

json::Result<BridgeCommand> BridgeCommand::bind_tab(std::string request_id, const read::BindTabRequest& request) {
  return command_of(std::move(request_id), BrowserCommandName::BindTab, request);
}

json::Result<BridgeCommand> BridgeCommand::unbind_tab(std::string request_id, const read::UnbindTabRequest& request) {
  return command_of(std::move(request_id), BrowserCommandName::UnbindTab, request);
}

BridgeCommand BridgeCommand::close_session(std::string request_id, std::string_view session_id) {
  json::JsonObject params;
  params.set("sessionId", json::JsonValue(session_id));
  return BridgeCommand{
      Command{std::move(request_id), BrowserCommandName::CloseSession, json::JsonValue(std::move(params))}};
}

BridgeCommand BridgeCommand::list_tabs(std::string request_id) {
  return BridgeCommand{Command{std::move(request_id), BrowserCommandName::ListTabs, json::JsonValue::object()}};
}

}  // namespace tarmel::protocol

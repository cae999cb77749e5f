#include "bridge/install.hpp"

#include "bridge/paths.hpp"
#include "platform/text.hpp"

namespace tarmel::bridge {

std::string_view diagnostic_status_text(DiagnosticStatus status) {
  switch (status) {
    case DiagnosticStatus::Ok: return "Ok";
    case DiagnosticStatus::Warning: return "Warning";
    case DiagnosticStatus::Failed: return "Failed";
  }
  return "Failed";
}

namespace install {

std::string extension_origin(std::string_view extension_id) {
  return "chrome-extension://" + std::string(extension_id) + "/";
}

std::string native_host_manifest_json(std::string_view host_path, const std::vector<std::string>& extension_ids) {
  json::JsonArray origins;
  for (const std::string& id : extension_ids) origins.push_back(json::JsonValue(extension_origin(id)));
  // The browser's format lists its keys in this order, so the object keeps document order.
  std::vector<json::JsonMember> members;
  members.push_back({"name", json::JsonValue(paths::kNativeHostName)});
  members.push_back({"description", json::JsonValue(kHostDescription)});
  members.push_back(
      {"path", json::JsonValue(paths::browser_friendly_native_host_manifest_path_for_os(
                   platform::lossy_utf8(host_path), "macos"))});
  members.push_back({"type", json::JsonValue(kHostType)});
  members.push_back({"allowed_origins", json::JsonValue(std::move(origins))});
  return json::to_pretty(json::JsonValue(json::JsonObject::in_document_order(std::move(members))));
}

json::Result<NativeHostManifest> read_native_host_manifest(std::string_view bytes) {
  return json::from_text<NativeHostManifest>(bytes);
}

}  // namespace install
}  // namespace tarmel::bridge

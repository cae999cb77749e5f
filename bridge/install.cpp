/*
 * Builds and checks the parts of the native host manifest: extension ids and their
 * chrome-extension origins, the error texts for bad ones, the manifest JSON and reading it back.
 * An id is valid only as exactly 32 letters a to p. The input parser and the origin check both cut
 * an origin down to its middle and apply that one test, so they agree on what is well formed.
 */
#include "bridge/install.hpp"

#include <algorithm>

#include "bridge/paths.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace tarmel::bridge {

std::string_view diagnostic_status_text(DiagnosticStatus status) {
  switch (status) {
    case DiagnosticStatus::Ok: return "Ok";
    case DiagnosticStatus::Warning: return "Warning";
    case DiagnosticStatus::Failed: return "Failed";
  }
  // Reached only for a value outside the three enumerators, which the switch does not cover.
  return "Failed";
}

namespace install {

std::string extension_origin(std::string_view extension_id) {
  return "chrome-extension://" + std::string(extension_id) + "/";
}

namespace {

constexpr std::string_view kOriginScheme = "chrome-extension://";

}  // namespace

bool is_extension_id(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

std::optional<std::string> extension_id_from_input(std::string_view text) {
  // The size check leaves the bare scheme unstripped, since its only slash belongs to the scheme;
  // any input not shaped as a full origin is then tested as a bare id and refused.
  if (text.starts_with(kOriginScheme) && text.ends_with('/') && text.size() > kOriginScheme.size())
    text = text.substr(kOriginScheme.size(), text.size() - kOriginScheme.size() - 1);
  if (!is_extension_id(text)) return std::nullopt;
  return std::string(text);
}

std::string invalid_extension_id_message(std::string_view text) {
  return "'" + std::string(text) +
         "' is not an extension id: expected 32 letters a-p (such as mkcfpnhodgabjelikmpnfcdoahgbelpk) or "
         "chrome-extension://<id>/";
}

std::optional<std::string> first_malformed_origin(const std::vector<std::string>& origins) {
  for (const std::string& origin : origins) {
    const std::string_view o(origin);
    const bool well_formed = o.starts_with(kOriginScheme) && o.ends_with('/') &&
                             is_extension_id(o.substr(kOriginScheme.size(), o.size() - kOriginScheme.size() - 1));
    if (!well_formed) return origin;
  }
  return std::nullopt;
}

std::string malformed_origin_message(std::string_view origin) {
  return "malformed allowed origin '" + std::string(origin) +
         "', expected chrome-extension://<id>/ with an id of 32 letters a-p; the browser rejects this manifest";
}

std::string malformed_origin_next_action(std::string_view browser_name) {
  return "Re-run `tarmel-web install-bridge --browser " + std::string(browser_name) + " --extension-id <id>`.";
}

std::string native_host_manifest_json(std::string_view host_path, const std::vector<std::string>& extension_ids) {
  json::JsonArray origins;
  for (const std::string& id : extension_ids) origins.push_back(json::JsonValue(extension_origin(id)));
  // The browser's format lists its keys in this order, so the object keeps document order.
  std::vector<json::JsonMember> members;
  members.push_back({"name", json::JsonValue(paths::kNativeHostName)});
  members.push_back({"description", json::JsonValue(kHostDescription)});
  // The path is made UTF-8, with U+FFFD for bad bytes, then passed through the path rewriting with
  // the system fixed to macos, under which the tests show paths come out unchanged.
  members.push_back(
      {"path", json::JsonValue(paths::browser_friendly_native_host_manifest_path_for_os(
                   platform::lossy_utf8(host_path), "macos"))});
  members.push_back({"type", json::JsonValue(kHostType)});
  members.push_back({"allowed_origins", json::JsonValue(std::move(origins))});
  return json::to_pretty(json::JsonValue(json::JsonObject::in_document_order(std::move(members))));
}

platform::Result<std::string> read_native_host_manifest_file(const std::string& path) {
  auto bytes = platform::read_kept_file(path, kMaxNativeHostManifestBytes);
  if (!bytes) return bytes.error().with_context("read native host manifest " + platform::lossy_utf8(path));
  return std::move(*bytes);
}

json::Result<NativeHostManifest> read_native_host_manifest(std::string_view bytes) {
  return json::from_text<NativeHostManifest>(bytes);
}

}  // namespace install
}  // namespace tarmel::bridge

#pragma once

// The native host manifest: the file a Chromium-family browser reads to learn which
// program to start for the bridge and which extensions may start it. tarmel-web writes
// and inspects it; the MCP server's bridge diagnosis inspects it too, with the same
// reader and the same verdicts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace tarmel::bridge {

// The verdict of one diagnostic check: "ok", "warning", "failed" in JSON.
enum class DiagnosticStatus : std::uint8_t { Ok, Warning, Failed };

constexpr auto json_description(json::tag<DiagnosticStatus>) {
  return json::enumeration<DiagnosticStatus>("DiagnosticStatus", "ok", "warning", "failed");
}

// "Ok", "Warning", "Failed": the form text reports show.
std::string_view diagnostic_status_text(DiagnosticStatus status);

// The manifest as it is read back: the browser's own format, hence allowed_origins in
// snake case. Other keys (the description) are ignored; missing origins read as none.
struct NativeHostManifest {
  std::string name;
  std::string path;
  std::string type;
  std::vector<std::string> allowed_origins;

  friend bool operator==(const NativeHostManifest&, const NativeHostManifest&) = default;
};

constexpr auto json_description(json::tag<NativeHostManifest>) {
  using json::key;
  using M = NativeHostManifest;
  return json::record<M>("NativeHostManifest", key("name", &M::name), key("path", &M::path), key("type", &M::type),
                         key("allowed_origins", &M::allowed_origins, json::defaulted));
}

namespace install {

inline constexpr std::string_view kHostDescription = "Tarmel Web local browser bridge";
inline constexpr std::string_view kHostType = "stdio";

// "chrome-extension://<id>/"
std::string extension_origin(std::string_view extension_id);

// The manifest text for the host at `host_path` (bytes that are not UTF-8 become
// U+FFFD) allowing the given extensions, in order: name, description, path, type and
// allowed_origins, pretty with two-space indentation and no final line break.
std::string native_host_manifest_json(std::string_view host_path, const std::vector<std::string>& extension_ids);

// Reads a manifest file's bytes directly (so a repeated key is refused); the error is
// the JSON reader's.
json::Result<NativeHostManifest> read_native_host_manifest(std::string_view bytes);

}  // namespace install
}  // namespace tarmel::bridge

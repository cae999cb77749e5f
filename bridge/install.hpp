#pragma once

// The native host manifest: the file a Chromium-family browser reads to learn which
// program to start for the bridge and which extensions may start it. tarmel-web writes
// and inspects it; the MCP server's bridge diagnosis inspects it too, with the same
// reader and the same verdicts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "platform/error.hpp"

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

// An extension id as Chromium-family browsers make them: 32 letters a to p.
bool is_extension_id(std::string_view text);

// What `--extension-id` takes: a bare id, or a pasted origin "chrome-extension://<id>/"
// (the form browsers show), reduced to its id. Anything else is no id: a browser
// refuses a manifest whose origins it cannot parse, and never starts the host.
std::optional<std::string> extension_id_from_input(std::string_view text);

// "'TEXT' is not an extension id: expected 32 letters a-p (such as ...) or chrome-extension://<id>/"
std::string invalid_extension_id_message(std::string_view text);

// The first allowed origin that is not "chrome-extension://<id>/" with a well-formed id.
std::optional<std::string> first_malformed_origin(const std::vector<std::string>& origins);

// The manifest check's finding for such an origin, and its fix.
std::string malformed_origin_message(std::string_view origin);
std::string malformed_origin_next_action(std::string_view browser_name);

// The manifest text for the host at `host_path` (bytes that are not UTF-8 become
// U+FFFD) allowing the given extensions, in order: name, description, path, type and
// allowed_origins, pretty with two-space indentation and no final line break.
std::string native_host_manifest_json(std::string_view host_path, const std::vector<std::string>& extension_ids);

// Far above any real manifest (a few hundred bytes).
inline constexpr std::size_t kMaxNativeHostManifestBytes = std::size_t{1} << 20;

// The manifest file's bytes. A missing file keeps its not-found error; any failure is
// named: "read native host manifest PATH: " and the system's text. What is not a
// regular file, or one past kMaxNativeHostManifestBytes, is refused at once
// (`refused` set: "read native host manifest PATH: not a regular file (a named
// pipe)"), and the checks report it as they report a damaged manifest.
platform::Result<std::string> read_native_host_manifest_file(const std::string& path);

// Reads a manifest file's bytes directly (so a repeated key is refused); the error is
// the JSON reader's.
json::Result<NativeHostManifest> read_native_host_manifest(std::string_view bytes);

}  // namespace install
}  // namespace tarmel::bridge

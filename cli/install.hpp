#pragma once

// install-bridge and uninstall-bridge: the native host manifest that lets a browser
// start tarmel-web-bridge, and the removal of it, of the registry and of the bridges'
// sockets.

#include <optional>
#include <string>
#include <vector>

#include "bridge/paths.hpp"
#include "cli/command_line.hpp"
#include "cli/failure.hpp"
#include "json/record.hpp"
#include "platform/error.hpp"

namespace tarmel::cli {

struct InstallReport {
  std::string schema_version = "tarmel.r5_install_report.v1";
  std::string browser;
  std::string manifest_path;
  std::string host_path;
  std::vector<std::string> allowed_origins;
  // Only meaningful where browsers find hosts through the Windows registry; always null here.
  std::optional<std::string> windows_registry_key;

  friend bool operator==(const InstallReport&, const InstallReport&) = default;
};

constexpr auto json_description(json::tag<InstallReport>) {
  using json::key;
  using R = InstallReport;
  return json::record<R>("InstallReport", key("schemaVersion", &R::schema_version), key("browser", &R::browser),
                         key("manifestPath", &R::manifest_path), key("hostPath", &R::host_path),
                         key("allowedOrigins", &R::allowed_origins),
                         key("windowsRegistryKey", &R::windows_registry_key, json::null_when_unset));
}

struct UninstallReport {
  std::string schema_version = "tarmel.r5_uninstall_report.v1";
  std::string browser;
  std::string manifest_path;
  bool manifest_removed = false;
  std::uint64_t registry_entries_removed = 0;
  std::uint64_t socket_files_removed = 0;
  std::string config_dir;
  bool purged_config = false;

  friend bool operator==(const UninstallReport&, const UninstallReport&) = default;
};

constexpr auto json_description(json::tag<UninstallReport>) {
  using json::key;
  using R = UninstallReport;
  return json::record<R>("UninstallReport", key("schemaVersion", &R::schema_version), key("browser", &R::browser),
                         key("manifestPath", &R::manifest_path), key("manifestRemoved", &R::manifest_removed),
                         key("registryEntriesRemoved", &R::registry_entries_removed),
                         key("socketFilesRemoved", &R::socket_files_removed), key("configDir", &R::config_dir),
                         key("purgedConfig", &R::purged_config));
}

// The file "tarmel-web-bridge" beside the running program.
platform::Result<std::string> default_bridge_host_path();

// The report of an install: the manifest path of the browser, the host, and the
// origins of the extension ids.
platform::Result<InstallReport> install_report(bridge::BrowserKind browser, const std::string& host_path,
                                               const std::vector<std::string>& extension_ids);

// Removes the file at a path a registry entry names, but only when it is a socket
// (never following a link): a registry can name any path, and a path that is not a
// socket is not ours to delete. True when a socket was removed.
platform::Result<bool> remove_socket_file(const std::string& socket_path);

// Whether anything exists at the path, following links (a dangling link is nothing).
bool exists_following_links(const std::string& path);

// The path absolute with every link resolved; the system's error otherwise.
platform::Result<std::string> canonical_path(const std::string& path);

// Writes a native host manifest whole: a new file beside it (mode 0644, so the browser
// can read it), then a rename over it. Whatever sits at the path, a symbolic link
// included, is replaced and never written through, and a crash leaves the old manifest
// or the new one, never half of one.
platform::Result<void> write_manifest_file(const std::string& path, std::string_view data);

// --purge removes a whole tree, and the configuration directory comes unchecked from
// the environment: refused when it is /, a home directory or a directory above one.
Outcome<void> check_purge_target(const std::string& dir);

Outcome<void> run_install_bridge(const Command::InstallBridge& command);
Outcome<void> run_uninstall_bridge(const Command::UninstallBridge& command);

}  // namespace tarmel::cli

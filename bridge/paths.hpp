#pragma once

// Where the browser tool chain keeps its files, how browsers are named and which
// browser started the bridge host. Nothing here touches the file system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace tarmel::bridge {

// The browsers the tool chain knows, in this order, named "chromium", "chrome",
// "edge" and "brave".
class BrowserKind {
 public:
  enum Value : std::uint8_t { Chromium, Chrome, Edge, Brave };

  constexpr BrowserKind(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }

  // Exact and case-sensitive, no trimming (callers that take user input trim first).
  static platform::Result<BrowserKind> from_str(std::string_view text);
  std::string_view name() const;

 private:
  Value v_;
};

namespace paths {

inline constexpr std::string_view kRegistryFileName = "bridge-registry.json";
inline constexpr std::string_view kRegistryLockFileName = "bridge-registry.json.lock";
inline constexpr std::string_view kSocketDirName = "bridges";
inline constexpr std::string_view kFallbackSocketDir = "/tmp/tarmel-web-bridges";
inline constexpr std::string_view kLogDirName = "logs";
inline constexpr std::string_view kLogFileName = "bridge.log";
// Socket paths longer than this move to the fallback directory.
inline constexpr std::size_t kMaxSocketPathBytes = 99;

inline constexpr std::string_view kChromeExtensionId = "mkcfpnhodgabjelikmpnfcdoahgbelpk";
inline constexpr std::string_view kEdgeExtensionId = "ldhnbpcaegokmfjalpehcnbidkmogfae";

// The name browsers know the bridge host by; its manifest is this name + ".json".
inline constexpr std::string_view kNativeHostName = "ai.tarmel.web_bridge";

// The browser's own directory under "Library/Application Support": "Chromium",
// "Google/Chrome", "Microsoft Edge", "BraveSoftware/Brave-Browser".
std::string_view browser_support_dir(BrowserKind browser);

// The published extension's id for the browser's web store (chrome and edge only).
std::optional<std::string_view> built_in_extension_id(BrowserKind browser);

// HOME (else USERPROFILE)/Library/Application Support/<browser dir>/NativeMessagingHosts/
// ai.tarmel.web_bridge.json: the same layout on every system we build for, since the
// bundle ships for macOS and tests run it elsewhere.
platform::Result<std::string> native_host_manifest_path(BrowserKind browser);

// A browser does not accept the extended-length forms of a Windows path; on "windows"
// those are rewritten to their plain forms, on any other system the text is returned
// unchanged.
std::string browser_friendly_native_host_manifest_path_for_os(std::string_view path, std::string_view os);

// TARMEL_WEB_CONFIG_DIR exactly as set (even empty), else HOME/.tarmel-web, else
// USERPROFILE/.tarmel-web, else "unable to determine home directory".
platform::Result<std::string> config_dir();

// <config>/bridges/<deviceId>.sock, or /tmp/tarmel-web-bridges/<deviceId>.sock when
// the first is longer than 99 bytes. The device id must be one file name, with no
// control character (C0, DEL or C1).
platform::Result<std::string> bridge_socket_path(std::string_view device_id);

// The browser of a caller origin "chrome-extension://<id>/": only the two built-in
// ids are known.
std::optional<BrowserKind> browser_from_extension_origin(std::string_view origin);

// <config>/bridge-registry.json and <config>/logs/bridge.log.
platform::Result<std::string> registry_path();
platform::Result<std::string> log_path();

}  // namespace paths
}  // namespace tarmel::bridge

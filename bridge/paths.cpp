/*
 * Resolves where the bridge's configuration, registry, log and socket files live, and maps
 * browsers to names, support directories and extension ids. config_dir is the root of every
 * location except the native host manifest, so its error passes straight through
 * bridge_socket_path, registry_path and log_path. BrowserKind stores an index into kNames, so
 * from_str and name() both depend on kNames keeping the enum's order. Device ids and origins that
 * come from callers are checked here before they shape a path or pick a browser.
 */
#include "bridge/paths.hpp"

#include <filesystem>

#include "base/utf8.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "protocol/search.hpp"

namespace tarmel::bridge {

namespace {

// Entry i must name enum value i: from_str turns the position of a match into the enum, and name()
// indexes back with it.
constexpr std::string_view kNames[] = {"chromium", "chrome", "edge", "brave"};

}  // namespace

platform::Result<BrowserKind> BrowserKind::from_str(std::string_view text) {
  // A linear, exact scan. A match at position 2 ("edge") casts to Edge, while " edge" or "Edge"
  // matches nothing and falls through to the error.
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (text == kNames[i]) return BrowserKind(static_cast<Value>(i));
  return platform::Error::other("unsupported browser '" + std::string(text) +
                                "', expected chromium, chrome, edge, or brave");
}

// The view points into the static kNames array, so it stays valid for the program's whole run.
std::string_view BrowserKind::name() const { return kNames[v_]; }

namespace paths {

platform::Result<std::string> config_dir() {
  // A set variable wins even when it is empty or relative, with no normalisation; an empty value
  // makes every derived path relative to the working directory.
  if (auto dir = platform::get_env("TARMEL_WEB_CONFIG_DIR")) return *dir;
  for (const char* var : {"HOME", "USERPROFILE"}) {
    // HOME is tried before USERPROFILE. Path joining absorbs a trailing separator, so "/home/u/"
    // still yields "/home/u/.tarmel-web".
    if (auto base = platform::get_env(var)) return (std::filesystem::path(*base) / ".tarmel-web").string();
  }
  return platform::Error::other("unable to determine home directory");
}

namespace {

// A control character in a file name would reach every listing of the directory and
// every message that names the socket.
bool holds_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const base::utf8::Decoded d = base::utf8::decode(text, i);
    if (d.length > 0 && base::utf8::is_control(d.cp)) return true;
    // Invalid bytes have length zero and are skipped by d.bad without being tested as control. A
    // lone 0x85 therefore passes, while the encoded code point U+0085 ("\xC2\x85") is rejected.
    i += d.length > 0 ? d.length : d.bad;
  }
  return false;
}

}  // namespace

platform::Result<std::string> bridge_socket_path(std::string_view device_id) {
  auto dir = config_dir();
  if (!dir) return dir.take_error();
  // Rejects anything that is not a single entry inside the socket directory: empty, the two dot
  // names, or any slash. "...x" is still accepted because it is neither dot name.
  if (device_id.empty() || device_id == "." || device_id == ".." || device_id.find('/') != std::string_view::npos ||
      holds_control(device_id))
    return platform::Error::other("device id '" + platform::lossy_utf8(device_id) +
                                  "' cannot name a socket file");
  const std::string file = std::string(device_id) + ".sock";
  std::string candidate = (std::filesystem::path(*dir) / kSocketDirName / file).string();
  // The length is measured after lossy UTF-8 conversion, so each invalid byte counts as three.
  // Only the preferred location is measured; the fallback path is returned whatever its length.
  if (platform::lossy_utf8_length(candidate) > kMaxSocketPathBytes)
    return (std::filesystem::path(kFallbackSocketDir) / file).string();
  return candidate;
}

std::optional<BrowserKind> browser_from_extension_origin(std::string_view origin) {
  // Surrounding whitespace is trimmed first. After that, both the scheme and the id are compared
  // case-sensitively.
  origin = protocol::trim_unicode_space(origin);
  constexpr std::string_view kPrefix = "chrome-extension://";
  if (!origin.starts_with(kPrefix)) return std::nullopt;
  std::string_view id = origin.substr(kPrefix.size());
  // With no slash, find returns npos and substr keeps the whole rest, so an origin without its
  // trailing slash still matches.
  id = id.substr(0, id.find('/'));
  if (id == kChromeExtensionId) return BrowserKind::Chrome;
  if (id == kEdgeExtensionId) return BrowserKind::Edge;
  return std::nullopt;
}

std::string_view browser_support_dir(BrowserKind browser) {
  switch (browser) {
    case BrowserKind::Chromium: return "Chromium";
    case BrowserKind::Chrome: return "Google/Chrome";
    case BrowserKind::Edge: return "Microsoft Edge";
    case BrowserKind::Brave: return "BraveSoftware/Brave-Browser";
  }
  // Reached only for a value outside the four enumerators, which falls back to the Chromium
  // directory.
  return "Chromium";
}

std::optional<std::string_view> built_in_extension_id(BrowserKind browser) {
  if (browser == BrowserKind::Chrome) return kChromeExtensionId;
  if (browser == BrowserKind::Edge) return kEdgeExtensionId;
  return std::nullopt;
}

platform::Result<std::string> native_host_manifest_path(BrowserKind browser) {
  // Reads HOME, then USERPROFILE, directly rather than calling config_dir, so
  // TARMEL_WEB_CONFIG_DIR does not move the manifest.
  std::optional<std::string> home = platform::get_env("HOME");
  if (!home) home = platform::get_env("USERPROFILE");
  if (!home) return platform::Error::other("unable to determine home directory");
  return (std::filesystem::path(*home) / "Library/Application Support" / browser_support_dir(browser) /
          "NativeMessagingHosts" / (std::string(kNativeHostName) + ".json"))
      .string();
}

std::string browser_friendly_native_host_manifest_path_for_os(std::string_view path, std::string_view os) {
  constexpr std::string_view kExtended = "\\\\?\\";
  if (os != "windows" || !path.starts_with(kExtended)) return std::string(path);
  const std::string_view rest = path.substr(kExtended.size());
  // ASCII-only uppercasing that does not depend on locale, so "unc" matches as well as "UNC".
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  // \\?\UNC\server\share -> \\server\share
  if (rest.size() >= 4 && upper(rest[0]) == 'U' && upper(rest[1]) == 'N' && upper(rest[2]) == 'C' && rest[3] == '\\')
    return "\\\\" + std::string(rest.substr(4));
  // \\?\C:\x -> C:\x
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // Only a drive letter, a colon and a separator qualify; any other extended-length form is
  // returned untouched.
  if (rest.size() >= 3 && letter(rest[0]) && rest[1] == ':' && (rest[2] == '/' || rest[2] == '\\'))
    return std::string(rest);
  return std::string(path);
}

platform::Result<std::string> registry_path() {
  auto dir = config_dir();
  if (!dir) return dir.take_error();
  return (std::filesystem::path(*dir) / kRegistryFileName).string();
}

platform::Result<std::string> log_path() {
  auto dir = config_dir();
  if (!dir) return dir.take_error();
  return (std::filesystem::path(*dir) / kLogDirName / kLogFileName).string();
}

}  // namespace paths
}  // namespace tarmel::bridge

/*
 * Chooses which registry entries a client tries and in what order, and parses the browser the user
 * asked for from an option or TARMEL_BROWSER. ordered_bridge_entries returns pointers into the
 * caller's vector, so they stay valid only while that vector is unchanged.
 */
#include "bridge/routing.hpp"

#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "protocol/search.hpp"

namespace tarmel::bridge::routing {

namespace {

// The entry's browser as the routing groups see it; unset for none or an unknown text.
std::optional<BrowserKind> kind_of(const protocol::BridgeRegistryEntry& e) {
  // Text the kind parser rejects, such as "Chrome" or " chrome", falls into the no-known-browser
  // group instead of being dropped.
  if (!e.browser) return std::nullopt;
  auto kind = BrowserKind::from_str(*e.browser);
  if (!kind) return std::nullopt;
  return *kind;
}

platform::Result<std::optional<BrowserKind>> parse_trimmed(std::string_view trimmed) {
  auto kind = BrowserKind::from_str(trimmed);
  if (!kind) return kind.take_error();
  return std::optional<BrowserKind>(*kind);
}

}  // namespace

platform::Result<std::optional<BrowserKind>> browser_arg_or_env(const std::optional<std::string>& value) {
  if (value) {
    const std::string_view trimmed = protocol::trim_unicode_space(*value);
    if (!trimmed.empty()) return parse_trimmed(trimmed);
  }
  const std::optional<std::string> env = platform::get_env("TARMEL_BROWSER");
  // A variable whose bytes change under lossy UTF-8 conversion is ignored, which gives automatic
  // routing and not an error.
  if (!env || platform::lossy_utf8(*env) != *env) return std::optional<BrowserKind>();
  const std::string_view trimmed = protocol::trim_unicode_space(*env);
  if (trimmed.empty()) return std::optional<BrowserKind>();
  return parse_trimmed(trimmed);
}

std::vector<const protocol::BridgeRegistryEntry*> ordered_bridge_entries(
    const std::vector<protocol::BridgeRegistryEntry>& entries, std::optional<BrowserKind> browser) {
  // Each group is one kind, or unset for "no known browser".
  std::vector<std::optional<BrowserKind>> groups;
  if (browser) {
    groups.push_back(*browser);
    if (*browser == BrowserKind::Chrome) groups.push_back(std::nullopt);
  } else {
    groups = {BrowserKind::Chrome, std::nullopt, BrowserKind::Edge, BrowserKind::Chromium, BrowserKind::Brave};
  }
  std::vector<const protocol::BridgeRegistryEntry*> ordered;
  // Scanning backward within each group puts the newest entry first: for A chrome, B edge, C none,
  // D chrome, automatic routing gives D, A, C, B.
  for (const auto& group : groups)
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      if (kind_of(*it) == group) ordered.push_back(&*it);
  return ordered;
}

}  // namespace tarmel::bridge::routing

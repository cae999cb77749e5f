/*
 * Turns a browser name from a tool argument, or from TARMEL_BROWSER when the argument is absent or
 * blank after trimming, into a BrowserKind. Names must match exactly in lower case, and empty text
 * means automatic routing.
 */
#include "mcp-server/browser_choice.hpp"

#include <cstdlib>

#include "protocol/search.hpp"

namespace tarmel::mcp {

json::Result<std::optional<BrowserKind>, std::string> browser_arg_or_env(std::optional<std::string_view> arg) {
  std::string_view name = arg ? protocol::trim_unicode_space(*arg) : std::string_view();
  if (name.empty()) {
    const char* env = std::getenv("TARMEL_BROWSER");
    name = env ? protocol::trim_unicode_space(env) : std::string_view();
  }
  if (name.empty()) return std::optional<BrowserKind>();
  if (name == "chromium") return std::optional<BrowserKind>(BrowserKind::Chromium);
  if (name == "chrome") return std::optional<BrowserKind>(BrowserKind::Chrome);
  if (name == "edge") return std::optional<BrowserKind>(BrowserKind::Edge);
  if (name == "brave") return std::optional<BrowserKind>(BrowserKind::Brave);
  // Any other text gives this message, a capitalised "Edge" included, and a bad variable fails
  // every call that names no browser.
  return "unsupported browser '" + std::string(name) + "', expected chromium, chrome, edge, or brave";
}

}  // namespace tarmel::mcp

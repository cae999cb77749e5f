#include "kelm-cli/internal/browser/browser.hpp"

#include "platform/process.hpp"

namespace kelm::browser {

namespace platform = tarmel::platform;

namespace {
bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}
}  // namespace

Status OpenURL(std::string_view url) {
  if (url.empty()) return Error::New("empty URL");
  // The opener also starts local files and programs: hand it web links only.
  if (!starts_with_ci(url, "http://") && !starts_with_ci(url, "https://"))
    return Error::New("open browser: not an http or https URL");
#if defined(__APPLE__)
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  platform::SpawnOptions options;
  options.argv = {opener, std::string(url)};
  options.search_path = true;
  auto child = platform::spawn(options);
  if (!child.ok()) return Error::Wrap("open browser", Error::New(child.error().message));
  // Not waited for: the opener may outlive this command.
  child->close_stdin();
  return {};
}

}  // namespace kelm::browser

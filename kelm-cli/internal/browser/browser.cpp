/*
 * Accepts only http or https links and starts the platform opener on them, found through PATH,
 * with all three standard streams on /dev/null. It returns as soon as the spawn succeeds.
 */
#include "kelm-cli/internal/browser/browser.hpp"

#include <fcntl.h>
#include <spawn.h>

#include <cstring>
#include <string>

extern char** environ;

namespace kelm::browser {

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
  std::string opener = "open";
#else
  std::string opener = "xdg-open";
#endif
  std::string link(url);
  char* argv[] = {opener.data(), link.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 0 to 2 of the child open /dev/null, input read-only and outputs write-only, so the
  // opener never shares this command's standard streams.
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  // Not waited for: the opener may outlive this command.
  const int rc = ::posix_spawnp(&pid, opener.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp reports failure through its return value, not errno, hence strerror(rc) on that
  // value.
  if (rc != 0) return Error::New("open browser: " + opener + ": " + std::strerror(rc));
  return {};
}

}  // namespace kelm::browser

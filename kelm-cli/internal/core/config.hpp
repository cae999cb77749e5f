#pragma once

// The small local state that is not secret: the device id of this installation and
// the accounts that have logged in (the first is the current one), in config.json of
// the configuration directory.

#include <cstddef>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "kelm-cli/internal/error.hpp"

namespace kelm::core {

struct AppUser {
  std::string UserID;
  std::string UserName;
};

// The run-time view, never written.
struct CliConfig {
  std::string AppID;
  std::string DeviceID;
  std::string BaseURL;
  std::string UserID;
  std::string UserName;
};

struct Config {
  std::string DeviceID;
  std::vector<AppUser> Users;

  // Replaces the name of the entry with this id in its place, else appends one.
  void UpsertUser(const std::string& user_id, const std::string& user_name);
  // Removes the first entry with this id.
  void RemoveUser(const std::string& user_id);
  CliConfig ToCLIConfig() const;
};

// The file is read with keys in any case and the last of repeated keys kept; unknown
// keys are ignored.
constexpr auto json_description(tarmel::json::tag<AppUser>) {
  namespace j = tarmel::json;
  return j::record<AppUser>("AppUser", j::keys_any_case | j::last_duplicate_wins,
                            j::key("userId", &AppUser::UserID, j::defaulted),
                            j::key("userName", &AppUser::UserName, j::defaulted));
}
constexpr auto json_description(tarmel::json::tag<Config>) {
  namespace j = tarmel::json;
  return j::record<Config>("Config", j::keys_any_case | j::last_duplicate_wins,
                           j::key("deviceId", &Config::DeviceID, j::defaulted | j::omit_when_empty),
                           j::key("users", &Config::Users, j::defaulted | j::omit_when_empty));
}

// KELM_CLI_CONFIG_DIR when set and not empty, else ~/.config/kelm-cli.
Result<std::string> ConfigDir();
// config.json in that directory.
Result<std::string> ConfigPath();
// Far above any real config.json (a few hundred bytes per user).
inline constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;
// A missing file is an empty Config; nothing is written. What is not a regular file,
// or one past kMaxConfigBytes, is refused at once, as a file that does not read:
// "reading config PATH: not a regular file (a named pipe)".
Result<Config> LoadConfig();
// Directory 0700, file 0600, written whole through a temporary file and a rename.
Status SaveConfig(const Config& c);
// Gives the record a fresh device id when it has none, and saves it.
Status EnsureDeviceID(Config& c);

// The file's bytes: two-space indent, no line break at the end, <, > and & escaped.
std::string EncodeConfig(const Config& c);
// The file's bytes read (path only names the file in the error).
Result<Config> DecodeConfig(const std::string& path, std::string_view bytes);

// A random version-4 UUID in its 36-character lower-case form.
Result<std::string> NewUUID();

}  // namespace kelm::core

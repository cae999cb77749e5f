/*
 * Manages the CLI's JSON configuration file, its users and its device id. LoadConfig reads
 * config.json from ConfigDir up to kMaxConfigBytes and treats a missing file as an empty Config.
 * SaveConfig creates the directory with mode 0700 and replaces the file atomically with mode 0600.
 * EnsureDeviceID fills an empty DeviceID from NewUUID and saves at once. ToCLIConfig reports the
 * first entry of Users as the current user.
 */
#include "kelm-cli/internal/core/config.hpp"

#include <array>
#include <cstdint>

#include "kelm-cli/internal/build/build.hpp"
#include "platform/fs.hpp"
#include "platform/random.hpp"

namespace kelm::core {

namespace j = tarmel::json;
namespace platform = tarmel::platform;

namespace {
Error from_platform(const platform::Error& e) { return Error::New(e.message); }
}  // namespace

// An existing user keeps its place and only its name changes; a new one is appended. The first
// user therefore stays first.
void Config::UpsertUser(const std::string& user_id, const std::string& user_name) {
  for (auto& u : Users) {
    if (u.UserID == user_id) {
      u.UserName = user_name;
      return;
    }
  }
  Users.push_back({user_id, user_name});
}

// Removes only the first entry with this id; an unknown id changes nothing.
void Config::RemoveUser(const std::string& user_id) {
  for (auto it = Users.begin(); it != Users.end(); ++it) {
    if (it->UserID == user_id) {
      Users.erase(it);
      return;
    }
  }
}

CliConfig Config::ToCLIConfig() const {
  CliConfig c;
  c.AppID = build::AppID();
  c.DeviceID = DeviceID;
  c.BaseURL = std::string(build::DefaultBaseURL);
  if (!Users.empty()) {
    c.UserID = Users.front().UserID;
    c.UserName = Users.front().UserName;
  }
  return c;
}

Result<std::string> ConfigDir() {
  // A set but empty variable falls back to ~/.config/kelm-cli.
  if (auto dir = platform::get_env("KELM_CLI_CONFIG_DIR"); dir && !dir->empty()) return *dir;
  auto home = platform::home_dir();
  if (!home.ok()) return Error::Wrap("could not determine home directory", from_platform(home.error()));
  return (platform::Path(*home) / ".config" / "kelm-cli").lexically_normal().string();
}

Result<std::string> ConfigPath() {
  auto dir = ConfigDir();
  if (!dir.ok()) return dir.error();
  return (platform::Path(*dir) / "config.json").string();
}

std::string EncodeConfig(const Config& c) { return j::to_pretty(c, j::WriteOptions{.escape_html = true}); }

// Leading JSON whitespace is skipped so a top-level list can be spotted and refused by its first
// real byte.
Result<Config> DecodeConfig(const std::string& path, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r')) ++i;
  // A record could also be read from a list of its values; the file is an object only.
  if (i < bytes.size() && bytes[i] == '[')
    return Error::Wrap("parsing config " + path, Error::New("invalid type: sequence, expected struct Config"));
  auto c = j::from_text<Config>(bytes);
  if (!c.ok()) return Error::Wrap("parsing config " + path, Error::New(c.error().display()));
  return std::move(*c);
}

Result<Config> LoadConfig() {
  auto path = ConfigPath();
  if (!path.ok()) return path.error();
  auto bytes = platform::read_kept_file(*path, kMaxConfigBytes);
  if (!bytes.ok()) {
    // A missing file is not an error: it reads as a default, empty Config.
    if (bytes.error().not_found()) return Config{};
    return Error::Wrap("reading config " + *path, from_platform(bytes.error()));
  }
  return DecodeConfig(*path, *bytes);
}

Status SaveConfig(const Config& c) {
  auto dir = ConfigDir();
  if (!dir.ok()) return dir.error();
  if (auto made = platform::create_dirs(*dir, 0700); !made.ok())
    return Error::Wrap("creating config dir", from_platform(made.error()));
  const std::string path = (platform::Path(*dir) / "config.json").string();
  if (auto w = platform::write_file_atomic(path, EncodeConfig(c), 0600); !w.ok())
    return Error::Wrap("writing config", from_platform(w.error()));
  return {};
}

Status EnsureDeviceID(Config& c) {
  if (!c.DeviceID.empty()) return {};
  auto id = NewUUID();
  if (!id.ok()) return id.error();
  c.DeviceID = *id;
  return SaveConfig(c);
}

// Produces a random version-4 UUID: 16 random bytes are stamped with the version and variant, then
// printed as lowercase hex in 8-4-4-4-12 groups.
Result<std::string> NewUUID() {
  std::array<std::uint8_t, 16> b{};
  if (auto r = platform::random_bytes(b); !r.ok()) return from_platform(r.error());
  // The high nibble of byte 6 becomes the version 4, so 0xAB becomes 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become 10, so 0xFF becomes 0xBF and the group starts with 8, 9, a
  // or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string hex = platform::hex_lower(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace kelm::core

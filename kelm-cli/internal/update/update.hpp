#pragma once

// The check for a newer version, run beside the command and read without waiting.
// At most once a day the package registry is asked for the latest release; the answer
// is kept in update-check.json in the configuration directory. Nothing the check does
// ever reaches the user except the notice after a successful command.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.hpp"
#include "kelm-cli/internal/output/writer.hpp"

namespace kelm::update {

// The registry's record of the latest release.
inline constexpr std::string_view RegistryURL = "https://registry.npmjs.org/kelm-cli/latest";
inline constexpr std::chrono::hours checkInterval{24};
inline constexpr std::chrono::seconds httpTimeout{5};
// The longest version text taken from the registry or the cache; a longer one is no
// version at all (it would be printed in the notice, and kept in the cache).
inline constexpr std::size_t kMaxVersionBytes = 64;
// Set to any non-empty value, the check is off.
inline constexpr const char* kNoUpdateNotifierEnv = "KELM_CLI_NO_UPDATE_NOTIFIER";

// A one-slot channel: the check puts exactly one text into it (a newer version, or
// empty), and a put never waits for a reader.
class Slot {
 public:
  void Put(std::string version) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!value_) value_ = std::move(version);
  }
  // The text when the check has finished, without waiting.
  std::optional<std::string> TryGet() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> value_;
};

// update-check.json.
struct cacheEntry {
  std::string CheckedAt;  // RFC 3339 with the local offset and up to nine fraction digits
  std::string LatestVersion;
};
constexpr auto json_description(tarmel::json::tag<cacheEntry>) {
  namespace j = tarmel::json;
  return j::record<cacheEntry>("cacheEntry", j::keys_any_case | j::last_duplicate_wins,
                               j::key("checked_at", &cacheEntry::CheckedAt, j::defaulted),
                               j::key("latest_version", &cacheEntry::LatestVersion, j::defaulted));
}

// Starts the check on a task of its own and returns its slot at once. With the build's
// version "dev" or the variable set, the slot holds the empty text and no task starts.
std::shared_ptr<Slot> CheckAsync();

// The newer version, or empty: the cache when fresh, else the registry.
std::string check();

// Far above any real update-check.json (a time and a version).
inline constexpr std::size_t kMaxCacheBytes = std::size_t{1} << 20;
// The cached version when the file was written at most 24 hours before `now` (a time
// in the future counts as fresh); empty on any failure and for a version over
// kMaxVersionBytes. What is not a regular file, or one past kMaxCacheBytes, is refused
// at once, and so is empty too.
std::string cachedLatest(const std::string& path,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// Writes a new file beside the path and renames it into place (directory 0755, file
// 0644); failures are ignored.
void saveCache(const std::string& path, const std::string& version,
               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The registry's "version", or empty on any failure (a version over kMaxVersionBytes
// included).
std::string fetchLatest();

bool isNewer(std::string_view candidate, std::string_view current);
// Three numbers, after one optional leading "v"; what follows the third (a pre-release
// tag, build data) is ignored, but only letters, digits, '.', '-' and '+' may follow it,
// and the whole text is at most kMaxVersionBytes.
std::optional<std::array<std::uint64_t, 3>> parseSemver(std::string_view text);
// Reads up to `count` dot-separated digit runs into `out`; gives how many were read.
int parseInts(std::string_view text, int count, std::uint64_t* out);

// RFC 3339 text of a time in the local zone ("Z" for UTC), fraction trailing zeros dropped.
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view text);

// Whether `brew list kelm-cli` succeeds, with brew looked up on PATH.
bool isBrewFormulaInstalled();
std::string UpgradeCommand();

// The notice after a successful command, on standard error.
void PrintNotice(output::Writer& err_out, const std::string& latest);

}  // namespace kelm::update

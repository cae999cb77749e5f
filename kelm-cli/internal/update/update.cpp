#include "kelm-cli/internal/update/update.hpp"

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "http/client.hpp"
#include "kelm-cli/internal/build/build.hpp"
#include "kelm-cli/internal/client/client.hpp"
#include "kelm-cli/internal/core/config.hpp"
#include "kelm-cli/internal/output/output.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace kelm::update {

namespace j = tarmel::json;
namespace platform = tarmel::platform;
using Clock = std::chrono::system_clock;

namespace {

struct registryResponse {
  std::string Version;
};
constexpr auto json_description(j::tag<registryResponse>) {
  return j::record<registryResponse>("registryResponse", j::keys_any_case | j::last_duplicate_wins,
                                     j::key("version", &registryResponse::Version, j::defaulted));
}

bool switched_off() {
  if (build::Version == "dev") return true;
  auto v = platform::get_env(kNoUpdateNotifierEnv);
  return v && !v->empty();
}

void put2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// A JSON object read into T; anything else (an array included) is no answer.
template <class T>
std::optional<T> read_object(std::string_view text) {
  auto v = j::parse(text);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  auto r = j::from_value<T>(std::move(*v));
  if (!r.ok()) return std::nullopt;
  return std::move(*r);
}

}  // namespace

std::string FormatRFC3339Nano(Clock::time_point t) {
  const auto ns_total = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  time_t secs = static_cast<time_t>(ns_total / 1000000000);
  long long nanos = ns_total % 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  struct tm local {};
  localtime_r(&secs, &local);
  char head[64];
  std::snprintf(head, sizeof head, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string out = head;
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09lld", nanos);
    std::string f = frac;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  const long off = local.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    const long a = off < 0 ? -off : off;
    out += off < 0 ? '-' : '+';
    put2(out, static_cast<unsigned>(a / 3600));
    out += ':';
    put2(out, static_cast<unsigned>(a / 60 % 60));
  }
  return out;
}

std::optional<Clock::time_point> ParseRFC3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return std::nullopt;
  std::size_t i = 19;
  long long nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (n < 9) {
        nanos = nanos * 10 + (s[i] - '0');
        ++n;
      }
      ++i;
    }
    if (n == 0) return std::nullopt;
    for (; n < 9; ++n) nanos *= 10;
  }
  long offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                           std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  auto t = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) - seconds(offset);
  // The clock counts nanoseconds in 64 bits (about 1677 to 2262): a time past either end
  // is none, rather than a count that overflows.
  if (t <= floor<seconds>(Clock::time_point::min()) || t >= floor<seconds>(Clock::time_point::max()))
    return std::nullopt;
  return time_point_cast<Clock::duration>(t + nanoseconds(nanos));
}

std::string cachedLatest(const std::string& path, Clock::time_point now) {
  auto bytes = platform::read_kept_file(path, kMaxCacheBytes);
  if (!bytes.ok()) return {};
  auto entry = read_object<cacheEntry>(*bytes);
  if (!entry) return {};
  auto checked = ParseRFC3339(entry->CheckedAt);
  if (!checked) return {};
  if (now - *checked > checkInterval) return {};
  // One left over-long (by an older build) counts as none: the registry is asked again.
  if (entry->LatestVersion.size() > kMaxVersionBytes) return {};
  return entry->LatestVersion;
}

void saveCache(const std::string& path, const std::string& version, Clock::time_point now) {
  const std::string text = j::to_compact(cacheEntry{FormatRFC3339Nano(now), version});
  const auto dir = std::filesystem::path(path).parent_path();
  if (!dir.empty() && !platform::create_dirs(dir, 0755).ok()) return;
  // A new file renamed into place: whatever was planted at the path (a link to another
  // file) is replaced, never written through.
  (void)platform::write_file_atomic(path, text, 0644);
}

std::string fetchLatest() {
  // No credentials travel with this request, so redirects may be followed.
  tarmel::http::Client client(
      {.timeout = httpTimeout, .follow_redirects = true, .max_body = kelm::client::kMaxReplyBody});
  tarmel::http::Request req;
  req.method = "GET";
  req.url = std::string(RegistryURL);
  auto res = client.send(req);
  if (!res.ok() || res->status != 200) return {};
  auto reply = read_object<registryResponse>(res->body);
  // An over-long text is a bad answer, not one to keep: the cache stays as it was.
  if (!reply || reply->Version.size() > kMaxVersionBytes) return {};
  return reply->Version;
}

int parseInts(std::string_view text, int count, std::uint64_t* out) {
  int n = 0;
  std::size_t i = 0;
  while (n < count) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
    std::uint64_t v = 0;
    bool overflow = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      const unsigned d = static_cast<unsigned>(text[i] - '0');
      if (v > (UINT64_MAX - d) / 10) overflow = true;
      v = v * 10 + d;
      ++i;
    }
    if (overflow) break;  // not a number we can compare
    out[n++] = v;
    if (i < text.size() && text[i] == '.') ++i;
  }
  return n;
}

std::optional<std::array<std::uint64_t, 3>> parseSemver(std::string_view text) {
  if (text.size() > kMaxVersionBytes) return std::nullopt;
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::array<std::uint64_t, 3> v{};
  if (parseInts(text, 3, v.data()) < 3) return std::nullopt;
  // What follows the third number (a pre-release tag, build data, a fourth number) plays
  // no part, but the text must be a version through and through: the registry's text is
  // printed in the notice, and one with blanks or control characters could forge lines.
  std::size_t i = 0;
  for (int dots = 0; dots < 2; ++dots) i = text.find('.', i) + 1;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::string_view rest = text.substr(i);
  if (rest.empty()) return v;
  if (rest.front() != '-' && rest.front() != '+' && rest.front() != '.') return std::nullopt;
  for (char c : rest) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                       c == '-' || c == '+';
    if (!plain) return std::nullopt;
  }
  return v;
}

bool isNewer(std::string_view candidate, std::string_view current) {
  auto a = parseSemver(candidate);
  auto b = parseSemver(current);
  if (!a || !b) return false;
  for (int i = 0; i < 3; ++i)
    if ((*a)[i] != (*b)[i]) return (*a)[i] > (*b)[i];
  return false;
}

std::string check() {
  auto dir = core::ConfigDir();
  if (!dir.ok()) return {};
  const std::string path = (std::filesystem::path(*dir) / "update-check.json").string();
  std::string latest = cachedLatest(path);
  if (latest.empty()) {
    latest = fetchLatest();
    if (!latest.empty()) saveCache(path, latest);
  }
  if (!latest.empty() && isNewer(latest, build::Version)) return latest;
  return {};
}

std::shared_ptr<Slot> CheckAsync() {
  auto slot = std::make_shared<Slot>();
  if (switched_off()) {
    slot->Put("");
    return slot;
  }
  // The task holds nothing but its slot; the program leaves without waiting for it.
  std::thread([slot] {
    std::string found;
    try {
      found = check();
    } catch (...) {
      found.clear();
    }
    slot->Put(std::move(found));
  }).detach();
  return slot;
}

bool isBrewFormulaInstalled() {
  platform::SpawnOptions o;
  o.argv = {"brew", "list", "kelm-cli"};
  o.search_path = true;
  auto child = platform::spawn(o);
  if (!child.ok()) return false;  // no brew on PATH
  // A brew that hangs must not hold the finished command; it counts as not installed.
  auto out = child->communicate("", std::chrono::seconds(10));
  return out.ok() && !out->timed_out() && out->status->success();
}

std::string UpgradeCommand() {
  return isBrewFormulaInstalled() ? "brew upgrade kelm-cli" : "npm install -g kelm-cli";
}

void PrintNotice(output::Writer& err_out, const std::string& latest) {
  (void)output::PrintText(err_out, "\n  A new version of kelm-cli is available: " + std::string(build::Version) +
                                       " → " + latest + "\n  Run: " + UpgradeCommand() + "\n\n");
}

}  // namespace kelm::update

#include "bridge/host/logging.hpp"

#include <cstdio>
#include <filesystem>

#include "bridge/paths.hpp"
#include "json/writer.hpp"
#include "platform/fs.hpp"
#include "platform/time.hpp"
#include "protocol/session_list.hpp"

namespace tarmel::bridge::host::logging {

namespace {

using json::JsonArray;
using json::JsonValue;

constexpr std::size_t kRecentEntries = 5;
constexpr std::size_t kSelectedRegions = 12;

JsonValue member_or_null(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  return v ? *v : JsonValue();
}

// An object with exactly `keys`, each copied from `from` or null.
JsonValue pick(const JsonValue& from, std::initializer_list<std::string_view> keys) {
  JsonValue out = JsonValue::object();
  for (std::string_view k : keys) out.set(k, member_or_null(from, k));
  return out;
}

JsonValue optional_text(const std::optional<std::string>& s) { return s ? JsonValue(*s) : JsonValue(); }

}  // namespace

JsonValue event(std::string_view name) {
  // Room for the largest event of a request and its `ts`: one block per event.
  json::JsonObject members;
  members.reserve(6);
  JsonValue e(std::move(members));
  e.set("event", JsonValue(name));
  return e;
}

namespace {

// The log's directory and file for one configuration directory, built again only when
// the directory changes (tests point it elsewhere between cases). Per thread, so events
// logged from several threads need no lock.
struct LogPaths {
  std::string config_dir;
  std::string logs;
  std::string file;
};

const LogPaths& log_paths_for(const std::string& config_dir) {
  thread_local LogPaths cached;
  if (cached.file.empty() || cached.config_dir != config_dir) {
    const std::filesystem::path logs = std::filesystem::path(config_dir) / paths::kLogDirName;
    cached.logs = logs.string();
    cached.file = (logs / paths::kLogFileName).string();
    cached.config_dir = config_dir;
  }
  return cached;
}

}  // namespace

platform::Result<void> append_bridge_log(const JsonValue& value) {
  auto dir = paths::config_dir();
  if (!dir) return dir.take_error();
  const LogPaths& where = log_paths_for(*dir);
  // Kept by the thread, so a line costs no allocation of its own; the block of a long
  // one (a selection snapshot) is not kept past the next event.
  thread_local std::string line;
  if (line.capacity() > 4096) line = std::string();
  line.clear();
  json::write_compact(line, value);
  line += '\n';
  // The directories are there after the first event, so they are made only when the
  // file cannot be opened; then it goes as it always did: directories, then the append
  // (which reports its own failure). A write that failed is not tried again.
  bool open_failed = false;
  auto appended = platform::append_file(where.file.c_str(), line, 0600, open_failed);
  if (appended) return {};
  if (open_failed) {
    if (auto r = platform::create_dirs(where.logs, 0700); !r) return r.error().with_context("create " + where.logs);
    appended = platform::append_file(where.file.c_str(), line, 0600, open_failed);
    if (appended) return {};
  }
  return appended.error().with_context("append " + where.file);
}

void log_bridge_event(JsonValue value) {
  if (value.is_object()) value.set("ts", JsonValue(platform::unix_time_ms()));
  if (auto r = append_bridge_log(value); !r)
    std::fprintf(stderr, "tarmel bridge log write failed: %s\n", r.error().message.c_str());
}

JsonValue summarize_selection_debug_details(const std::optional<JsonValue>& details) {
  if (!details) return JsonValue();
  const JsonValue& d = *details;
  JsonValue out = pick(d, {"selectedCount", "touchedCount", "selectedIds", "touchedIds"});
  JsonArray regions;
  if (const JsonValue* list = d.find("selectedRegions"); list && list->is_array()) {
    for (std::size_t i = 0; i < list->as_array().size() && i < kSelectedRegions; ++i)
      regions.push_back(pick(list->as_array()[i], {"id", "kind", "role", "granularity", "bounds", "text"}));
  }
  out.set("selectedRegions", JsonValue(std::move(regions)));
  const JsonValue* focus = d.find("focusSet");
  out.set("focusSet", focus ? pick(*focus, {"id", "includeRegionIds", "preferredGranularity", "createdFrom"})
                            : JsonValue());
  return out;
}

void log_selection_diagnostics_for_response(std::string_view kind, const protocol::LocalBridgeResponse& response) {
  if (kind != "listSessions" || !response.ok || !response.data) return;
  auto listing = protocol::read_session_list(*response.data);
  if (!listing || !listing->selection_diagnostics) return;
  const auto& diagnostics = *listing->selection_diagnostics;
  JsonArray recent;
  for (auto it = diagnostics.recent.rbegin(); it != diagnostics.recent.rend() && recent.size() < kRecentEntries;
       ++it) {
    if (it->event != "select" && it->event != "brush") continue;
    JsonValue entry = JsonValue::object();
    entry.set("at", JsonValue(it->at));
    entry.set("event", JsonValue(it->event));
    entry.set("message", JsonValue(it->message));
    entry.set("url", optional_text(it->url));
    entry.set("title", optional_text(it->title));
    entry.set("details", summarize_selection_debug_details(it->details));
    recent.push_back(std::move(entry));
  }
  JsonValue e = event("selection_diagnostics.snapshot");
  e.set("request", JsonValue(kind));
  e.set("count", JsonValue(diagnostics.count));
  e.set("recent", JsonValue(std::move(recent)));
  log_bridge_event(std::move(e));
}

}  // namespace tarmel::bridge::host::logging

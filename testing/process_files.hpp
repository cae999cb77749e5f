#pragma once

// The files of other processes under /proc, for tests and benchmarks. A process may
// end at any moment while it is looked at: its directory then vanishes from a listing,
// its files from under an open, or a read of an open file fails (ESRCH). Each of these
// means "that process is gone", never an exception.

#include <sys/types.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fs.hpp"

namespace tarmel::testing {

// The text of /proc/PID/NAME; unset when the process is gone (or the file cannot be
// read at all).
inline std::optional<std::string> process_file(pid_t pid, std::string_view name) {
  auto text = platform::read_file("/proc/" + std::to_string(pid) + "/" + std::string(name));
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The entries of a directory whose names are whole positive numbers (/proc lists
// processes so, /proc/PID/task threads). Entries that go while the directory is read
// do not stop the listing, nor does a directory that is gone (none then).
inline std::vector<pid_t> numbered_entries(const std::string& dir) {
  std::vector<pid_t> ids;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const char* last = name.data() + name.size();
    pid_t id = 0;
    const auto [stop, err] = std::from_chars(name.data(), last, id);
    if (err == std::errc() && stop == last && id > 0) ids.push_back(id);
  }
  return ids;
}

// The processes /proc lists now; any of them may have ended by the time it is looked at.
inline std::vector<pid_t> process_ids() { return numbered_entries("/proc"); }

// The threads of a process now (none when it is gone).
inline std::vector<pid_t> thread_ids(pid_t pid) { return numbered_entries("/proc/" + std::to_string(pid) + "/task"); }

// A figure of /proc/PID/status in KiB, by its name ("VmHWM" is the peak resident
// memory); 0 when the process is gone or has no such line (a zombie has no memory).
inline std::uint64_t status_kib(pid_t pid, std::string_view field) {
  const auto status = process_file(pid, "status");
  if (!status) return 0;
  const std::string key = "\n" + std::string(field) + ":";
  std::size_t at = status->find(key);
  if (at == std::string::npos) return 0;
  at = status->find_first_not_of(" \t", at + key.size());
  if (at == std::string::npos) return 0;
  std::uint64_t kib = 0;
  std::from_chars(status->data() + at, status->data() + status->size(), kib);
  return kib;
}

}  // namespace tarmel::testing

#pragma once

// What the benchmarks read of the host process from /proc: its CPU time and its memory.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace tarmel::bench {

// CPU time of every thread of the process so far, in nanoseconds (the scheduler's
// count, finer than the clock ticks of /proc/PID/stat).
inline std::uint64_t cpu_ns(pid_t pid) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream f(task.path() / "schedstat");
    std::uint64_t ns = 0;
    if (f >> ns) total += ns;
  }
  return total;
}

inline std::uint64_t status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()));
  return 0;
}
inline std::uint64_t rss_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }
inline std::uint64_t peak_kib(pid_t pid) { return status_kib(pid, "VmHWM:"); }

// Starts the peak (VmHWM) again from the present size, so each run shows its own;
// false where the system does not allow it.
inline bool reset_peak(pid_t pid) {
  std::ofstream f("/proc/" + std::to_string(pid) + "/clear_refs");
  f << "5";
  f.flush();
  return static_cast<bool>(f);
}

}  // namespace tarmel::bench

#pragma once

// What the benchmarks read of the host process from /proc: its CPU time and its memory
// (through testing/process_files.hpp, so a host that ends while it is read is no error).

#include <sys/types.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>

#include "testing/process_files.hpp"

namespace tarmel::bench {

// CPU time of every thread of the process so far, in nanoseconds (the scheduler's
// count, finer than the clock ticks of /proc/PID/stat).
inline std::uint64_t cpu_ns(pid_t pid) {
  std::uint64_t total = 0;
  for (pid_t thread : testing::thread_ids(pid)) {
    const auto schedstat = testing::process_file(pid, "task/" + std::to_string(thread) + "/schedstat");
    std::uint64_t ns = 0;
    if (schedstat) std::from_chars(schedstat->data(), schedstat->data() + schedstat->size(), ns);
    total += ns;
  }
  return total;
}

inline std::uint64_t rss_kib(pid_t pid) { return testing::status_kib(pid, "VmRSS"); }
inline std::uint64_t peak_kib(pid_t pid) { return testing::status_kib(pid, "VmHWM"); }

// Starts the peak (VmHWM) again from the present size, so each run shows its own;
// false where the system does not allow it (or the process is gone).
inline bool reset_peak(pid_t pid) {
  std::ofstream f("/proc/" + std::to_string(pid) + "/clear_refs");
  f << "5";
  f.flush();
  return static_cast<bool>(f);
}

}  // namespace tarmel::bench

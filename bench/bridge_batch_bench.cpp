// The bridge host's batches: what one step costs as batches grow, and the host's memory
// during a batch and after it. A series of listSessions batches from 1,000 to 100,000
// steps whose steps each reply with a session of their own (so the batch's session list
// grows with every step), and as its peer in the same run the same series with one
// session shared by every step. Per size: the round trip's wall time and the host's CPU
// (all its threads) per step, the reply's size and the host's peak; after the largest
// batch of each series, the host's resident memory once it has been idle a while.
// The host runs under the scripted extension (both from this program's directory).
//
//   bridge_batch_bench [--sizes N,N,...] [--idle-seconds N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/host_proc.hpp"
#include "bridge/local_transport.hpp"
#include "json/reader.hpp"
#include "platform/process.hpp"
#include "testing/scripted_extension/harness.hpp"

namespace {

using namespace tarmel;
using Clock = std::chrono::steady_clock;

// Long enough for the slowest host this has measured; the steps decide how long it takes.
constexpr std::uint64_t kBatchLimitMs = 3600 * 1000;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
double mib(std::uint64_t kib) { return static_cast<double>(kib) / 1024.0; }

std::string session_data(const std::string& id) {
  return R"({"sessionId":")" + id + R"(","url":"https://example.test/)" + id + R"(","title":"Page )" + id + R"("})";
}

struct Point {
  std::size_t steps;
  double wall_ms_per_step, cpu_ms_per_step;
};

// One series on a host of its own; false when a batch failed.
bool run_series(bool own_sessions, const std::vector<std::size_t>& sizes, int idle_seconds) {
  std::vector<std::string> script{"ready bench 1.0 chrome"};
  if (!own_sessions) script.push_back("on listSessions data " + session_data("shared"));
  testing::ScriptedBridge bridge(testing::ScriptedBridgeOptions().with_script(script).without_frames());
  if (!bridge.ok()) {
    std::fprintf(stderr, "cannot start the bridge: %s\n", bridge.failure().c_str());
    return false;
  }
  const pid_t host = bridge.host_pid();
  const auto exchange = [&](const std::string& request) {
    const std::string bytes = R"({"authToken":")" + bridge.token() + R"(","request":)" + request + "}";
    return bridge::local_transport::exchange_bytes(bridge.socket_path(), bytes, platform::deadline_after(kBatchLimitMs),
                                                   kBatchLimitMs);
  };
  (void)exchange(R"({"type":"status"})");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::uint64_t start_kib = bench::rss_kib(host);

  std::printf("\n%s: host resident memory %.1f MB at the start\n",
              own_sessions ? "each step's reply holds a session of its own" : "one session shared by every step",
              mib(start_kib));
  std::printf("%8s %10s %12s %14s %10s %12s %12s\n", "steps", "wall ms", "wall ms/step", "host CPU ms/st", "reply MB",
              "host peak MB", "RSS before");
  std::vector<Point> points;
  for (const std::size_t n : sizes) {
    const std::string tag = "b" + std::to_string(n) + "-";
    if (own_sessions) {
      // One answer queued per step, each naming its own session.
      std::string lines;
      for (std::size_t i = 0; i < n; ++i)
        lines += "once listSessions data " + session_data(tag + std::to_string(i)) + "\n";
      lines += "mark " + tag;
      bridge.send(lines);
      if (!bridge.wait_for("mark", std::chrono::seconds(300))) {
        std::fprintf(stderr, "the extension did not take the answers for %zu steps\n", n);
        return false;
      }
    }
    std::string request = R"({"type":"batch","params":{"timeoutMs":)" + std::to_string(kBatchLimitMs) + R"(,"steps":[)";
    for (std::size_t i = 0; i < n; ++i)
      request += (i ? R"(,{"id":"q)" : R"({"id":"q)") + std::to_string(i) + R"(","type":"listSessions"})";
    request += "]}}";

    const std::uint64_t before_kib = bench::rss_kib(host);
    const bool peak_reset = bench::reset_peak(host);
    const std::uint64_t cpu0 = bench::cpu_ns(host);
    const auto t0 = Clock::now();
    auto reply = exchange(request);
    const double wall_ms = seconds_since(t0) * 1e3;
    const double cpu_ms = static_cast<double>(bench::cpu_ns(host) - cpu0) / 1e6;
    const std::uint64_t peak = bench::peak_kib(host);
    if (!reply) {
      std::fprintf(stderr, "the %zu step batch failed: %s\n", n, reply.error().message.c_str());
      return false;
    }
    auto v = json::parse(reply->view());
    const json::JsonValue* data = v ? v->find("data") : nullptr;
    const json::JsonValue* completed = data ? data->find("completedStepCount") : nullptr;
    const json::JsonValue* sessions = data ? data->find("sessions") : nullptr;
    const std::size_t want_sessions = own_sessions ? n : 1;
    if (!completed || !completed->is_number() || completed->as_u64() != n || !sessions || !sessions->is_array() ||
        sessions->as_array().size() != want_sessions) {
      std::fprintf(stderr, "the %zu step batch did not complete every step with its sessions: %.200s\n", n,
                   std::string(reply->view()).c_str());
      return false;
    }
    const double per_step = wall_ms / static_cast<double>(n), cpu_per_step = cpu_ms / static_cast<double>(n);
    points.push_back({n, per_step, cpu_per_step});
    std::printf("%8zu %10.0f %12.4f %14.4f %10.1f %11.1f%s %11.1f\n", n, wall_ms, per_step, cpu_per_step,
                static_cast<double>(reply->size()) / (1 << 20), mib(peak), peak_reset ? " " : "*", mib(before_kib));
  }
  if (points.size() >= 2) {
    const Point& a = points.front();
    const Point& b = points.back();
    std::printf("cost per step at %zu / at %zu steps: wall %.2fx, host CPU %.2fx (aim: at most 1.5x)\n", b.steps,
                a.steps, b.wall_ms_per_step / a.wall_ms_per_step, b.cpu_ms_per_step / a.cpu_ms_per_step);
  }
  const auto idle_from = Clock::now();
  std::uint64_t idle_kib = bench::rss_kib(host);
  std::printf("host resident memory after the last batch: %.1f MB at once", mib(idle_kib));
  for (int s = 1; s <= idle_seconds; ++s) {
    std::this_thread::sleep_until(idle_from + std::chrono::seconds(s));
    if (s % 5 == 0 || s == idle_seconds) std::printf(", %.1f MB %d s idle", mib(bench::rss_kib(host)), s);
  }
  idle_kib = bench::rss_kib(host);
  std::printf("\n  idle: %.1f MB against %.1f MB at the start\n", mib(idle_kib), mib(start_kib));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_sigpipe();
  std::vector<std::size_t> sizes{1000, 3000, 10000, 30000, 100000};
  int idle_seconds = 15;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--sizes") {
      sizes.clear();
      std::stringstream list(argv[i + 1]);
      for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::stoul(n));
    }
    if (a == "--idle-seconds") idle_seconds = std::stoi(argv[i + 1]);
  }
  std::printf("bridge batch benchmark: %u hardware threads (a shared machine: other work runs beside this)\n",
              std::thread::hardware_concurrency());
  std::printf("(peak marked * where it could not be started again: the host's lifetime peak)\n");
  bool ok = run_series(true, sizes, idle_seconds);
  ok = run_series(false, sizes, idle_seconds) && ok;
  return ok ? 0 : 1;
}

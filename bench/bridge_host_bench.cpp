// The bridge host's speed, each figure against a baseline measured in the same run:
//   1. a small request's round trip (client -> socket -> host -> extension and back),
//      against a raw Unix-socket echo round trip by the same client code, and beside
//      the floor of its shape: the same four hops between three threads doing no work;
//   2. a 64 MiB result frame from the extension through the host to a client, against
//      the same bytes through a plain pipe;
//   3. 500 clients at once, counting replies lost or delivered to the wrong client;
//   4. the host's resident memory at idle;
//   5. a series of reply sizes from 64 KiB to 64 MiB (both sides of 512 KiB and 1 MiB):
//      the host's CPU time per reply and per MiB, the first reply of each size (one the
//      host has not seen the like of yet) beside the median of the rest.
// The host runs under the scripted extension (both from this program's directory).
//
//   bridge_host_bench [--round-trips N] [--repeat N]

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/host_proc.hpp"
#include "bridge/local_transport.hpp"
#include "json/reader.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "testing/scripted_extension/harness.hpp"

namespace {

using namespace tarmel;
using Clock = std::chrono::steady_clock;
using bench::cpu_ns;
using bench::peak_kib;
using bench::rss_kib;
namespace fs = std::filesystem;

constexpr std::size_t kBigBytes = 64u << 20;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A raw echo server: reads each connection to its end and writes the bytes back.
class EchoServer {
 public:
  EchoServer() {
    dir_ = testing::make_short_temp_dir("echo-");
    path_ = dir_ + "/e.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) std::abort();
    thread_ = std::thread([this] {
      std::string buf(1 << 16, '\0');
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string got;
        ssize_t n;
        while ((n = ::read(c, buf.data(), buf.size())) > 0) got.append(buf.data(), static_cast<std::size_t>(n));
        std::size_t done = 0;
        while (done < got.size()) {
          n = ::write(c, got.data() + done, got.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        ::close(c);
      }
    });
  }
  ~EchoServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    fs::remove_all(dir_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
  int fd_ = -1;
  std::thread thread_;
};

// Seconds to move `bytes` bytes through a pipe from one thread to another.
double pipe_seconds(std::size_t bytes) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const std::string data(bytes, 'x');
  const auto t0 = Clock::now();
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::write(fds[1], data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  std::string got;
  got.reserve(bytes);
  std::string buf(1 << 16, '\0');
  ssize_t n;
  while ((n = ::read(fds[0], buf.data(), buf.size())) > 0) got.append(buf.data(), static_cast<std::size_t>(n));
  writer.join();
  const double s = seconds_since(t0);
  ::close(fds[0]);
  if (got.size() != bytes) std::abort();
  return s;
}

// Microseconds per lap of one byte over pipes, client -> middle -> end -> middle ->
// client, between three threads that do nothing else: the hops of a round trip through
// the host with none of its work. Two parties (the echo) and three cost very
// differently where waking an idle CPU is dear.
double relay_floor_us(int laps) {
  int up1[2], up2[2], down1[2], down2[2];
  if (::pipe(up1) != 0 || ::pipe(up2) != 0 || ::pipe(down1) != 0 || ::pipe(down2) != 0) std::abort();
  auto pass = [](int from, int to) {
    char c;
    if (::read(from, &c, 1) != 1) return false;
    return ::write(to, &c, 1) == 1;
  };
  std::thread middle([&] {
    for (int i = 0; i < laps; ++i)
      if (!pass(up1[0], up2[1]) || !pass(down1[0], down2[1])) return;
  });
  std::thread end([&] {
    for (int i = 0; i < laps; ++i)
      if (!pass(up2[0], down1[1])) return;
  });
  const auto t0 = Clock::now();
  for (int i = 0; i < laps; ++i) {
    const char c = 'x';
    char got;
    if (::write(up1[1], &c, 1) != 1 || ::read(down2[0], &got, 1) != 1) std::abort();
  }
  const double us = seconds_since(t0) * 1e6 / laps;
  middle.join();
  end.join();
  for (int fd : {up1[0], up1[1], up2[0], up2[1], down1[0], down1[1], down2[0], down2[1]}) ::close(fd);
  return us;
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_sigpipe();
  int round_trips = 2000;
  int repeat = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--round-trips") round_trips = std::stoi(argv[i + 1]);
    if (a == "--repeat") repeat = std::stoi(argv[i + 1]);
  }
  std::printf("bridge host benchmark: %u hardware threads (a shared machine: other work runs beside this)\n",
              std::thread::hardware_concurrency());

  testing::ScriptedBridge bridge(testing::ScriptedBridgeOptions()
                                     .with_script({"ready bench 1.0 chrome", R"(on readPage data {"text":"ok"})",
                                                   "on downloadPageImages data-bytes " + std::to_string(kBigBytes - 4096),
                                                   "on scrollPage late 10 echo"})
                                     .without_frames());
  if (!bridge.ok()) {
    std::fprintf(stderr, "cannot start the bridge: %s\n", bridge.failure().c_str());
    return 1;
  }
  const std::string envelope = R"({"authToken":")" + bridge.token() +
                               R"(","request":{"type":"read","params":{"url":"https://example.test/"}}})";
  auto exchange = [](const std::string& path, const std::string& bytes) {
    return bridge::local_transport::exchange_bytes(path, bytes, platform::deadline_after(60000), 60000);
  };

  // Memory at idle: after start-up and a few small requests.
  for (int i = 0; i < 100; ++i) (void)exchange(bridge.socket_path(), envelope);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto idle_kib = rss_kib(bridge.host_pid());

  // 1. Round trips.
  EchoServer echo;
  std::vector<double> host_us, echo_us;
  for (int r = 0; r < repeat; ++r) {
    for (auto [path, times] : {std::pair{&bridge.socket_path(), &host_us}, std::pair{&echo.path(), &echo_us}}) {
      const auto t0 = Clock::now();
      for (int i = 0; i < round_trips; ++i) {
        auto reply = exchange(*path, envelope);
        if (!reply || reply->empty()) {
          std::fprintf(stderr, "round trip failed: %s\n", reply ? "empty reply" : reply.error().message.c_str());
          return 1;
        }
      }
      times->push_back(seconds_since(t0) * 1e6 / round_trips);
    }
  }
  const double host_rt = median(host_us), echo_rt = median(echo_us);
  std::printf("round trip (median of %d x %d): host %.1f us, raw echo %.1f us, ratio %.2fx (aim: at most 3x)\n", repeat,
              round_trips, host_rt, echo_rt, host_rt / echo_rt);
  std::vector<double> floor_us;
  for (int r = 0; r < repeat; ++r) floor_us.push_back(relay_floor_us(round_trips));
  const double floor_rt = median(floor_us);
  std::printf("  floor of that shape (the same four hops, three threads, no work): %.1f us, %.2fx the echo\n",
              floor_rt, floor_rt / echo_rt);

  // 2. A 64 MiB result frame.
  const std::string big = R"({"authToken":")" + bridge.token() +
                          R"(","request":{"type":"downloadImages","params":{"url":"https://example.test/"}}})";
  std::vector<double> host_s, pipe_s;
  std::size_t reply_bytes = 0;
  // At least three runs, so the median is one run's figure rather than the slower of two.
  for (int r = 0; r < std::max(3, repeat / 2 + 1); ++r) {
    const auto t0 = Clock::now();
    auto reply = exchange(bridge.socket_path(), big);
    host_s.push_back(seconds_since(t0));
    if (!reply || reply->size() < kBigBytes - 4096) {
      std::fprintf(stderr, "the large reply failed\n");
      return 1;
    }
    reply_bytes = reply->size();
    pipe_s.push_back(pipe_seconds(reply_bytes));
  }
  const double host_mbs = reply_bytes / median(host_s) / 1e6, pipe_mbs = reply_bytes / median(pipe_s) / 1e6;
  std::printf("64 MiB result: through the host %.0f MB/s, plain pipe %.0f MB/s, ratio %.2fx (aim: at least 0.5x)\n",
              host_mbs, pipe_mbs, host_mbs / pipe_mbs);

  // 3. 500 clients at once.
  constexpr int kClients = 500;
  std::atomic<int> lost{0}, mixed{0};
  std::vector<std::thread> clients;
  const auto t0 = Clock::now();
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      const std::string mine = "s-" + std::to_string(i);
      auto reply = exchange(bridge.socket_path(), R"({"authToken":")" + bridge.token() +
                                                      R"(","request":{"type":"scroll","params":{"sessionId":")" +
                                                      mine + R"("}}})");
      if (!reply) {
        ++lost;
        return;
      }
      auto v = json::parse(reply->view());
      const json::JsonValue* data = v ? v->find("data") : nullptr;
      const json::JsonValue* params = data ? data->find("params") : nullptr;
      const json::JsonValue* id = params ? params->find("sessionId") : nullptr;
      if (id == nullptr || !id->is_string()) {
        ++lost;
      } else if (id->as_string() != mine) {
        ++mixed;
      }
    });
  for (auto& c : clients) c.join();
  std::printf("%d clients at once: %.0f ms, %d lost, %d mixed (must be 0 and 0)\n", kClients, seconds_since(t0) * 1e3,
              lost.load(), mixed.load());

  // 4. Memory: at idle, and once the work above is done (freed memory that the
  // allocator keeps for reuse counts here).
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("host resident memory: %.1f MB at idle (aim: under 8 MB), %.1f MB after the runs above\n",
              idle_kib / 1024.0, rss_kib(bridge.host_pid()) / 1024.0);

  // 5. A series of reply sizes. Each size's rule is sent to the extension, and a reply
  // of the old size means the rule is not in yet.
  const std::size_t sizes[] = {64u << 10,  256u << 10, 512000,    524288,    530000,   1000000,
                               1048576,    1100000,    4u << 20,  8u << 20,  32u << 20, (64u << 20) - 4096};
  const std::string read = R"({"authToken":")" + bridge.token() +
                           R"(","request":{"type":"read","params":{"url":"https://example.test/"}}})";
  std::printf("\nreply size series (host CPU of all its threads; wall time of the round trip)\n");
  std::printf("%12s %6s %10s %14s %10s %10s %12s\n", "text bytes", "runs", "first ms", "first CPU ms", "median ms",
              "CPU ms", "CPU ms/MiB");
  struct Point {
    std::size_t bytes;
    double cpu_ms;
  };
  std::vector<Point> points;
  // One size: `rule` sets the extension's reply; a reply shorter than n is the old rule.
  const auto run_size = [&](const std::string& rule, std::size_t n, std::vector<Point>& into) {
    bridge.send(rule);
    const auto t_first = Clock::now();
    const std::uint64_t cpu_first = cpu_ns(bridge.host_pid());
    auto reply = exchange(bridge.socket_path(), read);
    bool retried = false;
    for (int tries = 0; reply && reply->size() < n && tries < 100; ++tries) {
      retried = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      reply = exchange(bridge.socket_path(), read);
    }
    if (!reply || reply->size() < n) {
      std::fprintf(stderr, "the %zu byte reply failed\n", n);
      return false;
    }
    // The first reply of this size (with the replies of the size before, when the rule
    // took a while to get in: marked *).
    const double first_ms = seconds_since(t_first) * 1e3;
    const double first_cpu_ms = static_cast<double>(cpu_ns(bridge.host_pid()) - cpu_first) / 1e6;
    const int runs = static_cast<int>(std::clamp<std::size_t>((256u << 20) / n, 3, 200)) * std::max(1, repeat / 5);
    std::vector<double> wall, cpu;
    for (int r = 0; r < runs; ++r) {
      const std::uint64_t c0 = cpu_ns(bridge.host_pid());
      const auto t0 = Clock::now();
      auto got = exchange(bridge.socket_path(), read);
      wall.push_back(seconds_since(t0) * 1e3);
      // The host's work ends when its reply is out; its CPU is read after the client has it all.
      cpu.push_back(static_cast<double>(cpu_ns(bridge.host_pid()) - c0) / 1e6);
      if (!got || got->size() < n) {
        std::fprintf(stderr, "the %zu byte reply failed\n", n);
        return false;
      }
    }
    const double cpu_ms = median(cpu);
    into.push_back({n, cpu_ms});
    std::printf("%12zu %6d %10.2f %13.2f%s %10.2f %10.2f %12.2f\n", n, runs, first_ms, first_cpu_ms,
                retried ? "*" : " ", median(wall), cpu_ms, cpu_ms / (static_cast<double>(n) / (1 << 20)));
    return true;
  };
  for (const std::size_t n : sizes)
    if (!run_size("on readPage data-bytes " + std::to_string(n), n, points)) return 1;
  const auto per_mib = [&](std::size_t n) {
    for (const Point& p : points)
      if (p.bytes == n) return p.cpu_ms / (static_cast<double>(n) / (1 << 20));
    return 0.0;
  };
  std::printf("host CPU per MiB at 32 MiB / at 1 MiB: %.2fx (aim: at most 1.5x)\n",
              per_mib(32u << 20) / per_mib(1u << 20));
  int inversions = 0;
  for (std::size_t i = 0; i < points.size(); ++i)
    for (std::size_t j = i + 1; j < points.size(); ++j)
      if (points[i].cpu_ms > points[j].cpu_ms) {
        std::printf("  %zu bytes cost more CPU than %zu bytes\n", points[i].bytes, points[j].bytes);
        ++inversions;
      }
  std::printf("sizes costing more than a larger one: %d (aim: none)\n", inversions);

  // 6. Text in lines of 80, as a real page's: its strings carry escapes, so they are
  // decoded when read and written with their escapes again. Sizes of the text; the
  // host's peak memory after each.
  std::printf("\ntext in lines of 80 (escapes), then the host's peak memory\n");
  std::printf("%12s %6s %10s %14s %10s %10s %12s\n", "text bytes", "runs", "first ms", "first CPU ms", "median ms",
              "CPU ms", "CPU ms/MiB");
  std::vector<Point> lines;
  for (const std::size_t n : {std::size_t{1} << 20, std::size_t{8} << 20, std::size_t{32} << 20}) {
    std::string text;
    text.reserve(n + n / 40);
    for (std::size_t i = 0; i < n; i += 80) text.append(79, static_cast<char>('a' + (i / 80) % 26)).append("\\n");
    if (!run_size(R"(on readPage data {"text":")" + text + R"("})", n, lines)) return 1;
    std::printf("%12s host peak %.1f MB\n", "", peak_kib(bridge.host_pid()) / 1024.0);
  }
  const auto lines_per_mib = [&](std::size_t n) {
    for (const Point& p : lines)
      if (p.bytes == n) return p.cpu_ms / (static_cast<double>(n) / (1 << 20));
    return 0.0;
  };
  std::printf("lines: host CPU per MiB at 32 MiB / at 1 MiB: %.2fx (aim: at most 1.5x)\n",
              lines_per_mib(32u << 20) / lines_per_mib(1u << 20));
  return lost == 0 && mixed == 0 ? 0 : 1;
}

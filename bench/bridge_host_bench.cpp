// The bridge host's speed, each figure against a baseline measured in the same run:
//   1. a small request's round trip (client -> socket -> host -> extension and back),
//      against a raw Unix-socket echo round trip by the same client code, and beside
//      the floor of its shape: the same four hops between three threads doing no work;
//   2. a 64 MiB result frame from the extension through the host to a client, against
//      the same bytes through a plain pipe;
//   3. 500 clients at once, counting replies lost or delivered to the wrong client;
//   4. the host's resident memory at idle.
// The host runs under the scripted extension (both from this program's directory).
//
//   bridge_host_bench [--round-trips N] [--repeat N]

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/local_transport.hpp"
#include "json/reader.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "testing/scripted_extension/harness.hpp"

namespace {

using namespace tarmel;
using Clock = std::chrono::steady_clock;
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

std::uint64_t rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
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
  return lost == 0 && mixed == 0 ? 0 : 1;
}

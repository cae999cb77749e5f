// The bridge host's memory with a large page of real text (lines, so its strings carry
// escapes): what it holds while it answers, over repeated reads, and once it is idle;
// with large replies that their clients never read; and once idle after a batch of many
// small replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "testing/process_files.hpp"
#include "testing/sanitizers.hpp"
#include "testing/scripted_extension/harness.hpp"

namespace tarmel::bridge::host {
namespace {

using testing::ScriptedBridge;
using testing::ScriptedBridgeOptions;
using testing::status_kib;
using namespace std::chrono_literals;

// `bytes` of text in lines of 80, as a JSON string literal's contents.
std::string escaped_lines(std::size_t bytes) {
  std::string out;
  out.reserve(bytes + bytes / 80 + 80);
  for (std::size_t n = 0; n < bytes; n += 80) {
    for (int i = 0; i < 79; ++i) out += static_cast<char>('a' + (n / 80 + i) % 26);
    out += "\\n";
  }
  return out;
}

// A host whose extension answers `command` with data of `bytes` letters.
ScriptedBridgeOptions answering_with_bytes(const std::string& command, std::size_t bytes) {
  return ScriptedBridgeOptions()
      .with_script({"ready dev-1 9.9.9 chrome", "on " + command + " data-bytes " + std::to_string(bytes)})
      .without_frames();
}

// The host's resident memory once it has served a first request; 0 when it could not.
std::uint64_t first_rss_kib(const ScriptedBridge& b) {
  if (!b.request(R"({"type":"status"})").ok()) return 0;
  return status_kib(b.host_pid(), "VmRSS");
}

// The host's resident memory once it is down to `bound_kib`, or as it is when `limit`
// passes first.
std::uint64_t rss_once_down_to(pid_t host, std::uint64_t bound_kib, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::uint64_t rss = status_kib(host, "VmRSS");
    if (rss <= bound_kib || std::chrono::steady_clock::now() >= deadline) return rss;
    std::this_thread::sleep_for(250ms);
  }
}

// A 16 MiB page read three times: the host holds the frame, what was parsed out of it
// and the reply, never a copy of a copy; the same again for each read; and it gives the
// memory back once nothing more comes. The bounds leave room for other allocators'
// layouts while far below what holding buffers twice over costs.
TEST(BridgeHostMemory, ALargePageOfLinesIsAnsweredWithinBoundsAndGivenBackWhenIdle) {
  const std::string text = escaped_lines(16 << 20);
  const std::string data = R"({"chunks":[{"text":")" + text + R"("}],"text":")" + text + R"("})";
  ScriptedBridge b(ScriptedBridgeOptions().with_script({"ready dev-1 9.9.9 chrome"}).without_frames());
  ASSERT_TRUE(b.ok()) << b.failure();
  // The extension takes a while over a line this long on a loaded machine.
  b.send("on readPage data " + data);
  b.send("mark page-in-force");
  ASSERT_TRUE(b.wait_for("mark", 120s)) << "the page's script line was not carried out";
  const pid_t host = b.host_pid();
  ASSERT_TRUE(b.request(R"({"type":"status"})").ok());
  const std::uint64_t before_peak = status_kib(host, "VmHWM");
  const std::uint64_t before_rss = status_kib(host, "VmRSS");
  ASSERT_GT(before_peak, 0u);

  const std::string expected = R"({"ok":true,"data":)" + data + R"(,"error":null})";
  const std::uint64_t frame_kib = data.size() / 1024;
  std::uint64_t first_peak = 0;
  for (int i = 0; i < 3; ++i) {
    auto reply = b.request(R"({"type":"read","params":{"url":"https://a.test/"}})", 60s);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_TRUE(*reply == expected) << "read " << i << ": the reply differs: " << reply->substr(0, 200);
    if (i == 0) first_peak = status_kib(host, "VmHWM");
  }
  const std::uint64_t last_peak = status_kib(host, "VmHWM");
  std::printf("host peak: %llu KiB before, %llu KiB after one read of a %llu KiB frame, %llu KiB after three\n",
              static_cast<unsigned long long>(before_peak), static_cast<unsigned long long>(first_peak),
              static_cast<unsigned long long>(frame_kib), static_cast<unsigned long long>(last_peak));
  // About two frames here; other machines lay memory out more widely.
  EXPECT_LE(first_peak, before_peak + 4 * frame_kib);
  EXPECT_LE(last_peak, first_peak + frame_kib / 2) << "each read costs more than the one before";

  // Idle: what was kept for the next large message goes back within a few seconds.
  // AddressSanitizer's allocator keeps freed blocks in its quarantine and gives nothing
  // back on a trim, so there the idle figure says nothing of the host.
  if (testing::kAddressSanitizer) return;
  const std::uint64_t rss = rss_once_down_to(host, before_rss + frame_kib / 2, 30s);
  std::printf("host RSS: %llu KiB before, %llu KiB idle after the reads\n", static_cast<unsigned long long>(before_rss),
              static_cast<unsigned long long>(rss));
  EXPECT_LE(rss, before_rss + frame_kib / 2);
}

// Ten clients that ask for a 64 MiB page and never read it: the host holds each reply
// only until its socket has taken nothing for 30 s, then drops it and closes the
// connection, and once idle its memory is back near where it started.
TEST(BridgeHostMemory, RepliesNobodyReadsAreDroppedAndTheirMemoryGivenBack) {
  // AddressSanitizer's allocator gives nothing back (see above), and ten such pages
  // held in its quarantine would say nothing of the host either.
  if (testing::kAddressSanitizer) GTEST_SKIP() << "memory figures mean nothing under AddressSanitizer";
  constexpr std::size_t kPage = (64 << 20) - 4096;  // its frame just under the host's 64 MiB cap
  constexpr int kClients = 10;
  ScriptedBridge b(answering_with_bytes("readPage", kPage));
  ASSERT_TRUE(b.ok()) << b.failure();
  const pid_t host = b.host_pid();
  const std::uint64_t idle_rss = first_rss_kib(b);
  ASSERT_GT(idle_rss, 0u);

  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(b.open_request(R"({"type":"read","params":{"url":"https://a.test/"}})"));
    ASSERT_GE(clients.back(), 0);
  }
  ASSERT_TRUE(b.wait_for_log_event("local_response.sent", kClients, 240s)) << "the pages were not all answered";
  const auto answered = std::chrono::steady_clock::now();
  const std::uint64_t stalled_rss = status_kib(host, "VmRSS");
  ASSERT_TRUE(b.wait_for_log_event("local_response.dropped", kClients, 120s)) << "the replies were not all dropped";
  const auto dropped = std::chrono::steady_clock::now();
  for (const int fd : clients) {
    EXPECT_TRUE(testing::wait_for_hangup(fd, 10s));
    ::close(fd);
  }

  const std::uint64_t page_kib = kPage / 1024;
  const std::uint64_t rss = rss_once_down_to(host, idle_rss + page_kib / 2, 60s);
  const auto back = std::chrono::steady_clock::now();
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  std::printf("host RSS: %llu KiB idle, %llu KiB with %d stalled replies of %llu KiB, %llu KiB after the drop "
              "(dropped %lld ms after the last reply began, memory back %lld ms after the drop)\n",
              static_cast<unsigned long long>(idle_rss), static_cast<unsigned long long>(stalled_rss), kClients,
              static_cast<unsigned long long>(page_kib), static_cast<unsigned long long>(rss),
              static_cast<long long>(duration_cast<milliseconds>(dropped - answered).count()),
              static_cast<long long>(duration_cast<milliseconds>(back - dropped).count()));
  // The replies were held (most of each page), and then given back.
  EXPECT_GE(stalled_rss, idle_rss + kClients * page_kib / 2);
  EXPECT_LE(rss, idle_rss + page_kib / 2);
  EXPECT_LT(back - dropped, 60s);
}

// A batch of many small replies: the request, each reply, the results and the reply's
// value and text are all smaller than a kept chunk, yet together a large message, and
// the host gives their memory back once it is idle.
TEST(BridgeHostMemory, ABatchOfManySmallRepliesIsGivenBackWhenIdle) {
  constexpr int kSteps = 600, kReplyLetters = 16000;
  ScriptedBridge b(answering_with_bytes("listSessions", kReplyLetters));
  ASSERT_TRUE(b.ok()) << b.failure();
  const pid_t host = b.host_pid();
  const std::uint64_t before_rss = first_rss_kib(b);
  ASSERT_GT(before_rss, 0u);

  std::string steps;
  for (int i = 0; i < kSteps; ++i) steps += std::string(i ? "," : "") + R"({"type":"listSessions"})";
  auto reply = b.request(R"({"type":"batch","params":{"timeoutMs":600000,"steps":[)" + steps + "]}}", 120s);
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  ASSERT_NE(reply->find(R"("completedStepCount":)" + std::to_string(kSteps)), std::string::npos)
      << reply->substr(0, 300);
  const std::uint64_t after_rss = status_kib(host, "VmRSS");

  if (testing::kAddressSanitizer) return;  // its allocator gives nothing back on a trim
  // The replies alone are 9 MiB, held in the results and again in the reply's text.
  constexpr std::uint64_t kSlackKib = 4 << 10;
  const std::uint64_t rss = rss_once_down_to(host, before_rss + kSlackKib, 60s);
  std::printf("host RSS: %llu KiB before, %llu KiB right after a batch of %d replies, %llu KiB idle\n",
              static_cast<unsigned long long>(before_rss), static_cast<unsigned long long>(after_rss), kSteps,
              static_cast<unsigned long long>(rss));
  EXPECT_LE(rss, before_rss + kSlackKib);
}

}  // namespace
}  // namespace tarmel::bridge::host

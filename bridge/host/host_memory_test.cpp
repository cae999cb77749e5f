// The bridge host's memory with a large page of real text (lines, so its strings carry
// escapes): what it holds while it answers, over repeated reads, and once it is idle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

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
  std::uint64_t rss = 0;
  for (int i = 0; i < 120; ++i) {
    rss = status_kib(host, "VmRSS");
    if (rss <= before_rss + frame_kib / 2) break;
    std::this_thread::sleep_for(250ms);
  }
  std::printf("host RSS: %llu KiB before, %llu KiB idle after the reads\n", static_cast<unsigned long long>(before_rss),
              static_cast<unsigned long long>(rss));
  EXPECT_LE(rss, before_rss + frame_kib / 2);
}

}  // namespace
}  // namespace tarmel::bridge::host

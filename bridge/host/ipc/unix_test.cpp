// Replies of every shape the host's write path tells apart, through the real host under
// the scripted extension, read at once and by a client that lets the socket fill first
// (so the host's writes stop part-way, inside a piece and between pieces).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "testing/scripted_extension/harness.hpp"

namespace tarmel::bridge::host::ipc {
namespace {

using testing::ScriptedBridge;
using testing::ScriptedBridgeOptions;

// A string of n letters, with an escape in it when asked (it is then copied, not
// borrowed from the value).
std::string text_of(std::size_t n, bool escaped) {
  std::string s(n, 'a');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  if (escaped && n > 10) s[n / 2] = '\n';
  return s;
}

// {"items":[{"k":..., "t": long}, ...]}: `count` strings of `bytes` each, short members
// between them.
std::string page_of(std::size_t count, std::size_t bytes, bool escaped) {
  json::JsonArray items;
  for (std::size_t i = 0; i < count; ++i) {
    json::JsonObject o;
    o.set("k", json::JsonValue(i));
    o.set("t", json::JsonValue(text_of(bytes, escaped)));
    items.push_back(json::JsonValue(std::move(o)));
  }
  json::JsonObject page;
  page.set("items", json::JsonValue(std::move(items)));
  return json::to_compact(json::JsonValue(std::move(page)));
}

// The envelope sent, its write side shut, then a pause before reading, so the host
// meets a full socket.
std::string slow_exchange(const std::string& socket_path, const std::string& envelope) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  // A small receive buffer keeps the host's sends short.
  const int small = 4096;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::size_t done = 0;
  while (done < envelope.size()) {
    const ssize_t n = ::write(fd, envelope.data() + done, envelope.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string got;
  char buf[3000];  // an odd size, so reads end anywhere
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0 || std::chrono::steady_clock::now() > deadline) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

TEST(HostReplies, EveryShapeComesWholeReadFastOrSlow) {
  struct Case {
    const char* what;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"small", R"({"text":"hi"})"},
      {"just under the borrowed length, escaped", page_of(3, 65535, true)},
      {"a few borrowed strings between short members", page_of(5, 65536, false)},
      {"about 1000000 bytes of short strings", page_of(500, 2000, false)},
      {"just over 1 MiB, escaped", page_of(1, (1u << 20) + 10, true)},
      {"3 MiB in one borrowed string", page_of(1, 3u << 20, false)},
      // More pieces than one gathering write takes.
      {"520 borrowed strings", page_of(520, 65536, false)},
  };
  std::vector<std::string> script = {"ready dev-1 9.9.9 chrome"};
  for (const Case& c : cases)
    for (int twice = 0; twice < 2; ++twice) script.push_back("once readPage data " + c.data);
  ScriptedBridge b(ScriptedBridgeOptions().with_script(script).without_frames());
  ASSERT_TRUE(b.ok()) << b.failure();
  const std::string envelope =
      R"({"authToken":")" + b.token() + R"(","request":{"type":"read","params":{"url":"u"}}})";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto data = json::parse(c.data);
    ASSERT_TRUE(data.ok());
    const std::string expected = R"({"ok":true,"data":)" + json::to_compact(*data) + R"(,"error":null})";
    auto fast = b.exchange(envelope, std::chrono::seconds(30));
    ASSERT_TRUE(fast.ok()) << fast.error().message;
    EXPECT_TRUE(*fast == expected) << fast->size() << " bytes, expected " << expected.size();
    const std::string slow = slow_exchange(b.socket_path(), envelope);
    EXPECT_TRUE(slow == expected) << slow.size() << " bytes, expected " << expected.size();
  }
}

// The host's own limit: a client that asks for a page and never reads loses its reply
// 30 s after its socket last took a byte, and the connection is closed; the drop is
// logged without the token, and other clients are served meanwhile.
TEST(HostReplies, AClientThatNeverReadsLosesItsReplyAfter30s) {
  constexpr std::size_t kPage = 32 << 20;  // more than a socket's buffer holds
  ScriptedBridge b(ScriptedBridgeOptions()
                       .with_script({"ready dev-1 9.9.9 chrome", "on readPage data-bytes " + std::to_string(kPage)})
                       .without_frames());
  ASSERT_TRUE(b.ok()) << b.failure();
  const int fd = b.open_request(R"({"type":"read","params":{"url":"u"}})");
  ASSERT_GE(fd, 0);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(b.wait_for_log_event("local_response.sent", 1, std::chrono::seconds(60)));
  auto status = b.request(R"({"type":"status"})");
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_TRUE(status->starts_with(R"({"ok":true,)")) << *status;

  EXPECT_TRUE(testing::wait_for_hangup(fd, std::chrono::seconds(90)));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::seconds(30));
  EXPECT_LT(took, std::chrono::seconds(60));
  // What the socket took, then the end of the stream.
  std::string got;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), kPage);
  EXPECT_TRUE(got.starts_with(R"({"ok":true,"data":{"text":"xxx)")) << got.substr(0, 100);

  std::string dropped;
  for (const auto& e : b.log_events())
    if (const auto* name = e.find("event"); name && name->is_string() && name->as_string() == "local_response.dropped")
      dropped = json::to_compact(e);
  EXPECT_NE(dropped.find(R"("error":"reply dropped: the client took no byte of it for 30000ms ()"), std::string::npos)
      << dropped;
  EXPECT_EQ(dropped.find(b.token()), std::string::npos) << dropped;
}

}  // namespace
}  // namespace tarmel::bridge::host::ipc

// The reply writer against clients that stop reading or read slowly, at a short limit
// (the host's is 30 s): a reply the socket takes nothing of for the limit is given up,
// counted from the last byte it took; a slow reader gets all of it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "bridge/host/ipc/unix.hpp"
#include "platform/process.hpp"

namespace tarmel::bridge::host::ipc {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Much larger than any send buffer the writer asks for (4 MiB, which Linux doubles),
// so the socket fills and the writer waits for the client for as long as it reads slowly.
constexpr std::size_t kStallReplyBytes = 24 << 20;

protocol::LocalBridgeResponse large_reply() {
  json::JsonObject data;
  data.set("text", json::JsonValue(std::string(kStallReplyBytes, 'x')));
  return {true, json::JsonValue(std::move(data)), std::nullopt};
}

std::string large_reply_text() {
  return R"({"ok":true,"data":{"text":")" + std::string(kStallReplyBytes, 'x') + R"("},"error":null})";
}

// The large reply written to one end of a socket pair on a thread of its own, as the
// host writes it; that end is closed as the write ends, as the host closes it. The
// test is the client at the other end.
class ReplyWrite {
 public:
  explicit ReplyWrite(std::uint64_t stall_limit_ms) : started_(Clock::now()) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    client_ = fds[1];
    thread_ = std::thread([this, fd = fds[0], stall_limit_ms] {
      asio::io_context io;
      asio::co_spawn(io, write(unix_socket::Connection(io.get_executor(), fd), stall_limit_ms), asio::detached);
      io.run();
      done_.set_value();
    });
  }
  ~ReplyWrite() {
    if (thread_.joinable()) (void)finish();
    if (client_ >= 0) ::close(client_);
  }
  bool ok() const { return client_ >= 0; }
  int client() const { return client_; }

  // Waits for the end of the write: how long it took. Unset when it has not ended
  // within 30 s; the client's socket is then shut, which ends it.
  std::optional<Clock::duration> finish() {
    const bool ended = ended_future_.wait_for(30s) == std::future_status::ready;
    if (!ended) ::shutdown(client_, SHUT_RDWR);
    thread_.join();
    if (!ended) return std::nullopt;
    return ended_ - started_;
  }
  const platform::Result<void>& result() const { return *result_; }

 private:
  asio::awaitable<void> write(unix_socket::Connection conn, std::uint64_t stall_limit_ms) {
    const protocol::LocalBridgeResponse response = large_reply();
    result_ = co_await unix_socket::write_local_response(conn, response, stall_limit_ms);
    ended_ = Clock::now();
  }

  int client_ = -1;
  Clock::time_point started_, ended_;
  std::optional<platform::Result<void>> result_;
  std::promise<void> done_;
  std::future<void> ended_future_ = done_.get_future();
  std::thread thread_;
};

class StalledReplies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::ignore_sigpipe(); }
};

// Everything up to the end of stream, `bytes` at most per read, with `pause` before
// each for the first `slow_for`.
std::string read_to_end(int fd, std::size_t bytes, Clock::duration pause = {}, Clock::duration slow_for = {}) {
  const auto slow_until = Clock::now() + slow_for;
  std::string got, buf(bytes, '\0');
  for (;;) {
    if (Clock::now() < slow_until) std::this_thread::sleep_for(pause);
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buf.data(), static_cast<std::size_t>(n));
  }
}

TEST_F(StalledReplies, AReplyTheClientStopsTakingIsDroppedAfterTheLimit) {
  constexpr std::uint64_t kLimitMs = 500;
  ReplyWrite write(kLimitMs);
  ASSERT_TRUE(write.ok());
  const auto took = write.finish();  // the client reads nothing meanwhile
  ASSERT_TRUE(took) << "the write went on for 30 s";
  ASSERT_FALSE(write.result().ok());
  EXPECT_EQ(write.result().error().code, ETIMEDOUT);
  EXPECT_EQ(write.result().error().message.rfind("reply dropped: the client took no byte of it for 500ms (", 0), 0u)
      << write.result().error().message;
  EXPECT_GE(*took, std::chrono::milliseconds(kLimitMs));
  // What the socket took is a part of the reply, then the end: the connection is closed.
  const std::string got = read_to_end(write.client(), 1 << 20);
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), large_reply_text().size());
  EXPECT_TRUE(large_reply_text().starts_with(got));
}

// For two and a half times the limit, each read takes a little of the reply after a
// pause of an eighth of the limit, then the rest is read at once. Counted from the
// reply's start, or only from the socket's own wake-ups (Linux waits until most of
// its buffer is free), the reply would be dropped.
TEST_F(StalledReplies, AClientThatReadsSlowlyGetsTheWholeReply) {
  constexpr std::uint64_t kLimitMs = 2000;
  ReplyWrite write(kLimitMs);
  ASSERT_TRUE(write.ok());
  const std::string got = read_to_end(write.client(), 512 << 10, 250ms, std::chrono::milliseconds(kLimitMs * 5 / 2));
  const auto took = write.finish();
  ASSERT_TRUE(took) << "the write went on for 30 s";
  EXPECT_TRUE(write.result().ok()) << write.result().error().message;
  EXPECT_TRUE(got == large_reply_text()) << got.size() << " bytes of " << large_reply_text().size();
  EXPECT_GT(*took, std::chrono::milliseconds(kLimitMs * 2)) << "the slow reads did not hold the write up";
}

}  // namespace
}  // namespace tarmel::bridge::host::ipc

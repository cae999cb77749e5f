#include "bridge/local_transport.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "json/record.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace tarmel::bridge {
namespace {

namespace fs = std::filesystem;

// A one-connection server: reads the request to the end, then does what the case asks.
class OneShotServer {
 public:
  using Behaviour = std::function<void(int fd, const std::string& request)>;

  explicit OneShotServer(Behaviour b) {
    dir_ = *platform::create_unique_dir("/tmp", "lt-");
    path_ = dir_ + "/s.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    thread_ = std::thread([this, b = std::move(b)] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      // A client that never ends its request fails the case instead of hanging it.
      timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) request_.append(buf, static_cast<std::size_t>(n));
      b(fd, request_);
      ::close(fd);
    });
  }
  ~OneShotServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    fs::remove_all(dir_);
  }
  const std::string& path() const { return path_; }
  const std::string& request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  std::string dir_, path_, request_;
  int listener_ = -1;
  std::thread thread_;
};

void write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

const protocol::LocalBridgeRequest kStatus{protocol::LocalBridgeRequest::Status{}};

class BridgeLocalTransport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::ignore_sigpipe(); }
};

TEST_F(BridgeLocalTransport, SendsTheCompactEnvelopeAndReadsTheWholeReply) {
  const std::string big(5 << 20, 'x');
  OneShotServer server([&](int fd, const std::string&) {
    write_all(fd, "{\"ok\":true,\"data\":\"" + big + "\",\"error\":null}");
  });
  auto r = send_to_bridge_socket(server.path(), "tok", kStatus, 30000);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->data->as_string().size(), big.size());
  // The server only saw the end of the request because the client shut its write side.
  EXPECT_EQ(server.request(), "{\"authToken\":\"tok\",\"request\":{\"type\":\"status\"}}");
}

// The reply is read straight into a block that grows as it fills: every byte in
// order at the sizes around each growth, whatever the pieces the server writes in.
TEST_F(BridgeLocalTransport, RepliesAroundTheBlockGrowthsComeWhole) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{49151}, std::size_t{49152},
                           std::size_t{49153}, std::size_t{65536}, std::size_t{65537}, std::size_t{114688},
                           std::size_t{131073}, std::size_t{(3u << 20) + 1}}) {
    std::string sent(size, '\0');
    for (std::size_t i = 0; i < size; ++i) sent[i] = static_cast<char>('a' + i % 23 + i / 4093 % 3);
    OneShotServer server([&](int fd, const std::string&) {
      for (std::size_t at = 0, piece = 1; at < sent.size(); at += piece, piece = piece * 3 + 7)
        write_all(fd, sent.substr(at, piece));
    });
    auto r = local_transport::exchange_bytes(server.path(), "x", platform::deadline_after(30000), 30000);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->size(), size);
    EXPECT_TRUE(r->view() == sent) << size;
  }
}

TEST_F(BridgeLocalTransport, AReplyIsReturnedWhateverItSays) {
  OneShotServer server([](int fd, const std::string&) {
    write_all(fd, "{\"ok\":false,\"data\":null,\"error\":{\"code\":\"BRIDGE_NOT_CONNECTED\"}}");
  });
  auto r = send_to_bridge_socket(server.path(), "tok", kStatus, 5000);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->error->code, protocol::BridgeErrorCode::BridgeNotConnected);
}

TEST_F(BridgeLocalTransport, FailedAttempts) {
  {
    OneShotServer closes([](int, const std::string&) {});
    auto r = send_to_bridge_socket(closes.path(), "t", kStatus, 5000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "EOF while parsing a value at line 1 column 0");
  }
  {
    // Never answers: it holds the connection until the client lets go (half a minute at most).
    OneShotServer silent([](int fd, const std::string&) {
      pollfd hangup{fd, 0, 0};
      (void)::poll(&hangup, 1, 30000);
    });
    const auto t0 = platform::MonotonicClock::now();
    auto r = send_to_bridge_socket(silent.path(), "t", kStatus, 200);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "timed out waiting for local bridge response after 200ms");
    EXPECT_LT(platform::MonotonicClock::now() - t0, std::chrono::seconds(10));
  }
  const std::string dir = *platform::create_unique_dir("/tmp", "lt-");
  auto missing = send_to_bridge_socket(dir + "/none.sock", "t", kStatus, 1000);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  {
    // A socket file left behind with nobody listening.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir + "/dead.sock").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    auto refused = send_to_bridge_socket(dir + "/dead.sock", "t", kStatus, 1000);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ECONNREFUSED);
  }
  fs::remove_all(dir);
  EXPECT_EQ(send_to_bridge_socket("/" + std::string(200, 'x'), "t", kStatus, 1000).error().message,
            "path must be shorter than SUN_LEN");
}

long peak_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A host that does not stop sending: the client takes no more than the cap (and the
// byte that tells it went over), and says which cap it was. (The host gives up at 1 GiB
// and then only holds the connection, so a client without the cap fails on its time
// limit rather than taking all the machine's memory.) What the host got out is the
// measure; the client's peak memory only has to stay far from the flood's gigabyte.
TEST_F(BridgeLocalTransport, AReplyPastTheCapIsRefused) {
  const long before = peak_rss_kib();
  std::size_t sent = 0;
  OneShotServer flood([&sent](int fd, const std::string&) {
    const std::string chunk = "{\"ok\":true,\"data\":\"" + std::string(1 << 20, 'x');
    for (int i = 0; i < 1024; ++i) {
      const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    pollfd hangup{fd, 0, 0};
    (void)::poll(&hangup, 1, 30000);  // until the client closes
  });
  // Limits of two minutes: tens of megabytes through a socket take a while on a busy machine.
  auto r = local_transport::exchange_bytes(flood.path(), "x", platform::deadline_after(120000), 120000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "local bridge response exceeded 68157440 byte cap");
  (void)flood.request();  // the host has stopped sending
  // The cap, and what the socket's buffers held when the client stopped reading.
  EXPECT_LT(sent, local_transport::kMaxReplyBytes + (16u << 20));
  EXPECT_LT(peak_rss_kib() - before, 512L << 10);

  // Exactly the cap is still a reply.
  OneShotServer at_cap([](int fd, const std::string&) {
    write_all(fd, std::string(local_transport::kMaxReplyBytes, ' '));
  });
  auto whole = local_transport::exchange_bytes(at_cap.path(), "x", platform::deadline_after(120000), 120000);
  ASSERT_TRUE(whole.ok()) << whole.error().message;
  EXPECT_EQ(whole->size(), local_transport::kMaxReplyBytes);
}

}  // namespace
}  // namespace tarmel::bridge

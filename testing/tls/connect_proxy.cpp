#include "testing/tls/connect_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

namespace tarmel::testing::tls {

namespace {

// Reading stops once the head reaches this size without a blank line; reads come in 4096-byte
// chunks, so it can overshoot by one chunk before the check.
constexpr std::size_t kMaxHead = 16 * 1024;

// ASCII-only lowering, so route keys and CONNECT targets compare without regard to case.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Where SO_NOSIGPIPE exists, writes to a closed peer fail with EPIPE instead of raising SIGPIPE;
// elsewhere send_all's MSG_NOSIGNAL does that job.
void no_sigpipe(int fd) {
#ifdef SO_NOSIGPIPE
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#else
  (void)fd;
#endif
}

// Loops until all n bytes are written and retries on EINTR; it returns false on an error or a
// zero-byte write, after possibly sending part of the data.
bool send_all(int fd, const char* data, std::size_t n) {
#ifdef MSG_NOSIGNAL
  constexpr int flags = MSG_NOSIGNAL;
#else
  constexpr int flags = 0;
#endif
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, flags);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool send_text(int fd, const std::string& s) { return send_all(fd, s.data(), s.size()); }

// Returns a connected descriptor or -1, with Nagle turned off as on the client side.
int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  set_cloexec(fd);
  no_sigpipe(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// "host:port" with the host lower-cased; a bare host means port 443.
std::string normal_target(const std::string& target) {
  std::size_t colon = target.rfind(':');
  bool bracketed = !target.empty() && target.front() == '[';
  // Examples: "Example.COM" gives "example.com:443", "host:8443" stays "host:8443", and "[::1]"
  // ends with ']' so it gets ":443", while "[::1]:8443" is kept.
  if (colon == std::string::npos || (bracketed && target.back() == ']')) {
    return lower(target) + ":443";
  }
  return lower(target);
}

}  // namespace

ConnectProxy::ConnectProxy() = default;

ConnectProxy::~ConnectProxy() { stop(); }

// The key takes the same lowered "host:port" form that normal_target produces, so a CONNECT to
// HOST:443 matches route("host", p, 443); routing the same key again replaces the port.
void ConnectProxy::route(const std::string& host, int loopback_port, int port) {
  std::lock_guard lock(mutex_);
  routes_[lower(host) + ":" + std::to_string(port)] = loopback_port;
}

// The observer is called from serve threads, outside the mutex, with the normalized target and
// whether a route existed.
void ConnectProxy::on_asked(std::function<void(const std::string&, bool)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

// Returns a copy, in the order the serve threads recorded their targets.
std::vector<std::string> ConnectProxy::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

// 0 means no route; serve treats it as unrouted.
int ConnectProxy::find_route(const std::string& host_port) const {
  std::lock_guard lock(mutex_);
  auto it = routes_.find(host_port);
  return it == routes_.end() ? 0 : it->second;
}

// A second call while already listening does nothing.
json::Result<void, std::string> ConnectProxy::start() {
  if (listen_fd_ >= 0) return {};
  // SIGPIPE is ignored for the whole process, so a write to a closed socket returns an error
  // instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  if (::pipe(wake_) != 0) return std::string("pipe: ") + std::strerror(errno);
  set_cloexec(wake_[0]);
  set_cloexec(wake_[1]);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) return std::string("socket: ") + std::strerror(errno);
  set_cloexec(listen_fd_);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port, which getsockname then reads back into port_.
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
  }
  port_ = ntohs(addr.sin_port);
  // The acceptor starts only once listen_fd_ and port_ are set.
  acceptor_ = std::thread([this] { accept_loop(); });
  return {};
}

// The order matters. Waking comes first so every poll returns. The acceptor is joined before
// connections_ is taken, so no thread is added after the swap. Descriptors are closed only after
// all joins, so no thread polls a closed one. A repeated call finds the descriptors at -1 and no
// threads, and so does nothing.
void ConnectProxy::stop() {
  if (wake_[1] >= 0) {
    char b = 1;
    // The byte is never read: every poll in every thread sees the pipe readable.
    [[maybe_unused]] ssize_t w = ::write(wake_[1], &b, 1);
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // Joining happens outside the lock because serve threads take mutex_ themselves to record
    // targets.
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  for (int* fd : {&listen_fd_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void ConnectProxy::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake check comes before accept, so stop wins even when a client is waiting.
    if (n < 0 || fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int client = ::accept(listen_fd_, nullptr, nullptr);
    if (client < 0) continue;
    set_cloexec(client);
    no_sigpipe(client);
    // Small TLS records both ways: Nagle would hold each for a delayed ACK.
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex_);
    // Threads are kept rather than detached so that stop can join them.
    connections_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client) {
  // The request head, up to its blank line; what follows it belongs to the tunnel.
  std::string head;
  std::size_t end = std::string::npos;
  // The whole head must arrive within 10 seconds, counted once across all reads.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (end == std::string::npos && head.size() < kMaxHead) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0 || fds[1].revents) break;
    char buf[4096];
    ssize_t r = ::recv(client, buf, sizeof buf, 0);
    if (r <= 0) break;
    head.append(buf, static_cast<std::size_t>(r));
    end = head.find("\r\n\r\n");
  }
  // An incomplete head, whether from a timeout, a close, a wake or the size cap, gets no reply.
  if (end == std::string::npos) {
    ::close(client);
    return;
  }
  // For "CONNECT Host:443 HTTP/1.1" the method is "CONNECT" and the target is the text between the
  // first two spaces.
  std::string line = head.substr(0, head.find("\r\n"));
  std::string rest = head.substr(end + 4);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  std::string method = line.substr(0, sp1);
  if (method != "CONNECT" || sp2 == std::string::npos) {
    send_text(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(client);
    return;
  }
  std::string target = normal_target(line.substr(sp1 + 1, sp2 - sp1 - 1));
  int port = find_route(target);
  std::function<void(const std::string&, bool)> observer;
  {
    std::lock_guard lock(mutex_);
    asked_.push_back(target);
    observer = observer_;
  }
  // Calling the observer outside the lock lets it use asked() or route() without deadlocking.
  if (observer) observer(target, port != 0);
  int upstream = port ? connect_loopback(port) : -1;
  // An unrouted target gets 403, and a routed one whose loopback connect failed gets 502.
  if (upstream < 0) {
    send_text(client, port ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                           : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ::close(client);
    return;
  }
  // Bytes that arrived after the blank line, such as an early TLS record, go upstream first so
  // none are lost.
  bool ok = send_text(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
            send_all(upstream, rest.data(), rest.size());
  while (ok) {
    pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(fds, 3, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[2].revents) break;
    // With i as 0, data goes from client to upstream; with i as 1, it goes back, since fds[1 - i]
    // is the other side.
    for (int i = 0; i < 2 && ok; ++i) {
      if (!fds[i].revents) continue;
      char buf[16384];
      ssize_t r = ::recv(fds[i].fd, buf, sizeof buf, 0);
      // Either side closing ends the tunnel; what was read is passed on first.
      ok = r > 0 && send_all(fds[1 - i].fd, buf, static_cast<std::size_t>(r));
    }
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace tarmel::testing::tls

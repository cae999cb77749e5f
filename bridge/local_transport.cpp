/*
 * Sends one request envelope over a non-blocking Unix stream socket and reads back the whole
 * reply, all bounded by one deadline. send_to_bridge_socket fixes the deadline and wraps the token
 * with the request, and send_request writes the envelope as compact JSON. exchange_bytes connects,
 * writes, half-closes and reads to end of stream into a ReplyBytes buffer capped one byte past
 * kMaxReplyBytes. The reply is then parsed as a LocalBridgeResponse.
 */
#include "bridge/local_transport.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "json/record.hpp"

namespace tarmel::bridge {

namespace local_transport {

namespace {

using platform::Error;
using platform::MonotonicClock;

#if defined(MSG_NOSIGNAL)
// With MSG_NOSIGNAL a send to a closed peer fails with EPIPE instead of raising SIGPIPE; where the
// flag is missing, SO_NOSIGPIPE set on the socket serves instead.
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

// The block's first size, and the least room a read is given.
constexpr std::size_t kFirstRoom = 65536;
constexpr std::size_t kMinRead = 16384;

// Owns the descriptor and closes it on every return path of exchange_bytes.
class Socket {
 public:
  Socket() = default;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
};

// Waits until the socket is ready for `events`; false when the deadline passed.
platform::Result<bool> wait_ready(int fd, short events, MonotonicClock::time_point deadline) {
  for (;;) {
    const std::uint64_t left = platform::ms_until(deadline);
    if (left == 0) return false;
    pollfd p{fd, events, 0};
    // Waits longer than INT_MAX ms are clamped, and each pass recomputes what is left, so a long
    // wait still ends at the deadline; EINTR just retries.
    const int ready = ::poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return Error::os(errno);
  }
}

}  // namespace

// The moved-from buffer is left null and empty, so its destructor's free does nothing.
ReplyBytes::ReplyBytes(ReplyBytes&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)) {}

ReplyBytes& ReplyBytes::operator=(ReplyBytes&& o) noexcept {
  if (this != &o) {
    std::free(data_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
  }
  return *this;
}

ReplyBytes::~ReplyBytes() { std::free(data_); }

ReplyBytes::Room ReplyBytes::room(std::size_t min) {
  if (capacity_ - size_ < min) {
    // Example: with capacity 65536, size 60000 and min 16384, the free 5536 bytes are too few, so
    // the buffer doubles to 131072; if doubling is still short, it grows to exactly size + min.
    std::size_t grown = capacity_ < kFirstRoom ? kFirstRoom : capacity_ * 2;
    if (grown - size_ < min) grown = size_ + min;
    // No block past what a reply may take (and one byte to tell it went over).
    constexpr std::size_t kMostBytes = kMaxReplyBytes + 1;
    // Capped at kMaxReplyBytes + 1 whenever that still meets the request, so the block never
    // outgrows what a reply may fill.
    if (grown > kMostBytes && size_ + min <= kMostBytes) grown = kMostBytes;
    char* p = static_cast<char*>(std::realloc(data_, grown));
    // On failure realloc keeps the old block, which stays owned; the empty Room makes the caller
    // report ENOMEM.
    if (p == nullptr) return {};
    data_ = p;
    capacity_ = grown;
  }
  return {data_ + size_, capacity_ - size_};
}

std::string reply_too_large_text() {
  return "local bridge response exceeded " + std::to_string(kMaxReplyBytes) + " byte cap";
}

std::string timeout_text(std::uint64_t timeout_ms) {
  return "timed out waiting for local bridge response after " + std::to_string(timeout_ms) + "ms";
}

platform::Result<ReplyBytes> exchange_bytes(const std::string& socket_path, std::string_view bytes,
                                            MonotonicClock::time_point deadline, std::uint64_t timeout_ms) {
  const Error timed_out = Error::other(timeout_text(timeout_ms));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path needs room for a terminating zero, which the zero-initialised addr supplies, hence >=
  // rather than >.
  if (socket_path.find('\0') != std::string::npos) return Error::other("paths must not contain interior null bytes");
  if (socket_path.size() >= sizeof addr.sun_path) return Error::other("path must be shorter than SUN_LEN");
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());

  Socket s;
  s.fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (s.fd < 0) return Error::os(errno);
  ::fcntl(s.fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
#if defined(SO_NOSIGPIPE)
  const int one = 1;
  ::setsockopt(s.fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif

  // A listener whose queue is full refuses with EAGAIN at once (the connection is not
  // in progress): try again shortly, within the deadline.
  int rc;
  while ((rc = ::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr)) != 0 && errno == EAGAIN) {
    if (platform::ms_until(deadline) == 0) return timed_out;
    ::usleep(1000);
  }
  if (rc != 0) {
    // EINPROGRESS and EINTR leave the connection completing on its own; its outcome is read from
    // SO_ERROR once the socket is writable.
    if (errno != EINPROGRESS && errno != EINTR) return Error::os(errno);
    auto ready = wait_ready(s.fd, POLLOUT, deadline);
    if (!ready) return ready.take_error();
    if (!*ready) return timed_out;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return Error::os(errno);
    if (err != 0) return Error::os(err);
  }

  while (!bytes.empty()) {
    const ssize_t n = ::send(s.fd, bytes.data(), bytes.size(), kSendFlags);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return Error::os(EIO);
    if (errno == EINTR) continue;
    // A full send buffer waits for writability under the same deadline.
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::os(errno);
    auto ready = wait_ready(s.fd, POLLOUT, deadline);
    if (!ready) return ready.take_error();
    if (!*ready) return timed_out;
  }
  // Half-closing tells the peer the request is complete, so it can read to end of stream before it
  // replies.
  if (::shutdown(s.fd, SHUT_WR) != 0) return Error::os(errno);

  // One byte past the cap is enough to know the reply is too long.
  ReplyBytes reply;
  for (;;) {
    // allowed counts the bytes that may still arrive before the reply is one past the cap; each
    // read is limited to it, so the size never exceeds kMaxReplyBytes + 1.
    const std::size_t allowed = kMaxReplyBytes + 1 - reply.size();
    const auto room = reply.room(allowed < kMinRead ? allowed : kMinRead);
    if (room.data == nullptr) return Error::os(ENOMEM);
    const ssize_t n = ::recv(s.fd, room.data, room.size < allowed ? room.size : allowed, 0);
    if (n > 0) {
      reply.commit(static_cast<std::size_t>(n));
      if (reply.size() > kMaxReplyBytes) return Error::other(reply_too_large_text());
      continue;
    }
    // End of stream is the only successful end, so the peer must close its side for a reply to be
    // returned.
    if (n == 0) return reply;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error::os(errno);
    auto ready = wait_ready(s.fd, POLLIN, deadline);
    if (!ready) return ready.take_error();
    if (!*ready) return timed_out;
  }
}

platform::Result<protocol::LocalBridgeResponse> send_request(const std::string& socket_path,
                                                             const protocol::LocalBridgeEnvelope& envelope,
                                                             MonotonicClock::time_point deadline,
                                                             std::uint64_t timeout_ms) {
  std::string text;
  text.reserve(128);
  json::write_compact(text, envelope);
  auto reply = exchange_bytes(socket_path, text, deadline, timeout_ms);
  if (!reply) return reply.take_error();
  auto response = json::from_text<protocol::LocalBridgeResponse>(reply->view());
  if (!response) return Error::other(response.error().display());
  return std::move(*response);
}

}  // namespace local_transport

platform::Result<protocol::LocalBridgeResponse> send_to_bridge_socket(const std::string& socket_path,
                                                                      std::string_view auth_token,
                                                                      const protocol::LocalBridgeRequest& request,
                                                                      std::uint64_t timeout_ms) {
  // The deadline is fixed once here and shared by connect, send and receive, so timeout_ms bounds
  // the whole exchange.
  const auto deadline = platform::deadline_after(timeout_ms);
  protocol::LocalBridgeEnvelope envelope{std::string(auth_token), request};
  return local_transport::send_request(socket_path, envelope, deadline, timeout_ms);
}

}  // namespace tarmel::bridge

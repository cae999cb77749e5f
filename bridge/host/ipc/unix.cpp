#include "bridge/host/ipc/unix.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "bridge/io_error.hpp"
#include "bridge/host/workers.hpp"
#include "bridge/paths.hpp"
#include "json/kept.hpp"
#include "json/record.hpp"
#include "platform/time.hpp"

namespace tarmel::bridge::host::ipc::unix_socket {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Reads up to this size go through a buffer on the stack and are appended: a small
// request is copied once rather than read into a block that was zeroed first.
constexpr std::size_t kChunkBytes = 4096;

struct ReadOutcome {
  error_code ec;
  std::string bytes;
  std::size_t used = 0;
  bool too_large = false;

  // Once past the chunk size, reads go straight into the text: it doubles, up to one
  // byte over the cap.
  bool direct() const { return used >= kChunkBytes || used < bytes.size(); }
  asio::mutable_buffer room() {
    if (used == bytes.size()) bytes.resize(std::min(std::max(bytes.size() * 2, kChunkBytes), kMaxRequestBytes + 1));
    return asio::buffer(bytes.data() + used, bytes.size() - used);
  }
  // Counts `n` bytes in; true once over the cap.
  bool take(std::size_t n) {
    used += n;
    too_large = used > kMaxRequestBytes;
    return too_large;
  }
};

// The send buffer asked for a reply larger than the usual one, at most.
constexpr std::size_t kSmallSendBuffer = 128 << 10, kLargeSendBuffer = 4 << 20;
// Pieces per gathering write.
#if defined(IOV_MAX)
constexpr std::size_t kMaxPieces = IOV_MAX;
#else
constexpr std::size_t kMaxPieces = 16;  // the portable floor
#endif

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
constexpr int kSendFlags = MSG_DONTWAIT;
#endif

// Cancels what waits on the socket once `deadline` passes, for as long as it lives:
// the timer (on the connection's executor) touches the socket only while the guarded
// wait is still going, and the object ends with that wait.
class SocketDeadline {
 public:
  SocketDeadline(const asio::any_io_executor& executor, Socket& socket, platform::MonotonicClock::time_point deadline)
      : timer_(executor, deadline) {
    timer_.async_wait([&socket, waiting = waiting_, passed = passed_](error_code ec) {
      if (ec || !*waiting) return;
      *passed = true;
      error_code ignored;
      socket.cancel(ignored);
    });
  }
  ~SocketDeadline() {
    *waiting_ = false;
    timer_.cancel();
  }
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

  // Whether the deadline passed and ended the wait.
  bool passed() const { return *passed_; }

 private:
  std::shared_ptr<bool> waiting_ = std::make_shared<bool>(true), passed_ = std::make_shared<bool>(false);
  asio::steady_timer timer_;
};

// Takes what the socket already holds without waiting: most clients have written the
// whole request and shut their side before the host reads, and then no timer is needed.
// True when the read is over (end of stream, an error, over the cap).
bool read_ready(Connection& conn, ReadOutcome& out) {
  char chunk[kChunkBytes];
  for (;;) {
    const bool direct = out.direct();
    const auto room = direct ? out.room() : asio::buffer(chunk);
    const ssize_t n = ::recv(conn.fd(), room.data(), room.size(), MSG_DONTWAIT);
    if (n > 0) {
      if (!direct) out.bytes.append(chunk, static_cast<std::size_t>(n));
      if (out.take(static_cast<std::size_t>(n))) return true;
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    out.ec = error_code(errno, boost::system::system_category());
    return true;
  }
}

asio::awaitable<void> read_to_end(Connection& conn, ReadOutcome& out) {
  for (;;) {
    auto [ec, n] = co_await conn.socket().async_read_some(out.room(), as_tuple_awaitable);
    if (out.take(n)) break;
    if (ec == asio::error::eof) break;
    if (ec) {
      out.ec = ec;
      break;
    }
  }
}

// The text block of the largest recent reply, kept for the next one: handed back, the
// allocator may give it to the system, and the next large reply pays a page fault for
// each page it writes. Replies are made on the I/O thread and on the workers.
class SpareText {
 public:
  static constexpr std::size_t kMinKept = 64 << 10, kMaxKept = 80 << 20;

  std::string take() {
    const std::lock_guard lock(mu_);
    return std::move(text_);
  }
  void give(std::string&& text) {
    if (text.capacity() < kMinKept || text.capacity() > kMaxKept) return;
    text.clear();
    const std::lock_guard lock(mu_);
    if (text.capacity() > text_.capacity()) text_ = std::move(text);
  }

 private:
  std::mutex mu_;
  std::string text_;
};

SpareText& spare_text() {
  static auto* spare = new SpareText;  // never destroyed: replies may end during exit
  return *spare;
}

}  // namespace

void drop_spare_text() { (void)spare_text().take(); }

namespace {

// The reply's text, its long plain strings left in the value (`response` outlives
// the text). Reserved ahead with room for all of it, escapes counted, so a large reply
// is written into one block: outgrowing the room would copy the text into one twice
// its size, and both would be held at once.
json::PiecedText reply_text(const protocol::LocalBridgeResponse& response) {
  json::PiecedText text;
  const std::size_t room = (response.data ? json::compact_room(*response.data, true) : 0) + 256;  // 256: the rest
  if (room >= SpareText::kMinKept) {
    text.text = spare_text().take();
    text.text.clear();
  }
  text.text.reserve(room);
  {
    json::CompactWriter w(text);
    json::Codec<protocol::LocalBridgeResponse>::write(w, response);
  }
  return text;
}

// Every reply, whatever its size, goes the same way: each call hands the socket all
// that is left in one gathering write, and when the socket is full the task waits
// until it can take more. A reply over 128 KiB asks for a send buffer that holds it
// (up to 4 MiB; the system may cap it), so the client is woken less often.

// Sends what the socket takes now, advancing the pieces from `first` as they go out
// and counting them in `sent`. True when the reply is out or the send failed (then `ec`
// says why); false when the socket is full.
bool send_ready(int fd, std::span<iovec> pieces, std::size_t& first, std::size_t& sent, error_code& ec) {
  while (first < pieces.size()) {
    msghdr m{};
    m.msg_iov = pieces.data() + first;
    m.msg_iovlen = static_cast<decltype(m.msg_iovlen)>(std::min<std::size_t>(pieces.size() - first, kMaxPieces));
    const ssize_t n = ::sendmsg(fd, &m, kSendFlags);
    if (n >= 0) {
      auto left = static_cast<std::size_t>(n);
      sent += left;
      for (; first < pieces.size() && left >= pieces[first].iov_len; ++first) left -= pieces[first].iov_len;
      if (left > 0) {  // the call stopped inside this piece
        pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
        pieces[first].iov_len -= left;
      }
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    ec = error_code(errno, boost::system::system_category());
    return true;
  }
  return true;
}

// The rest, as the socket drains; `timed_out` once it has taken no byte for
// `stall_ms`. The socket may have room before it says it is writable (Linux waits
// until three quarters of its buffer are free), so at the deadline one more send
// decides: a client that reads, however slowly, has made room by then.
asio::awaitable<error_code> send_rest(Connection& conn, std::span<iovec> pieces, std::size_t first, std::size_t& sent,
                                      std::uint64_t stall_ms) {
  const auto executor = co_await asio::this_coro::executor;
  auto deadline = platform::deadline_after(stall_ms);
  for (;;) {
    const SocketDeadline stall(executor, conn.socket(), deadline);
    auto [waited] = co_await conn.socket().async_wait(Socket::wait_write, as_tuple_awaitable);
    if (waited && waited != asio::error::operation_aborted) co_return waited;
    const std::size_t before = sent;
    error_code ec;
    if (send_ready(conn.fd(), pieces, first, sent, ec)) co_return ec;
    if (sent > before) {
      deadline = platform::deadline_after(stall_ms);
    } else if (platform::MonotonicClock::now() >= deadline) {
      co_return asio::error::timed_out;
    }
  }
}

}  // namespace

asio::awaitable<platform::Result<std::string>> read_local_request(Connection& conn, std::uint64_t limit_ms) {
  const auto deadline = platform::deadline_after(limit_ms);
  ReadOutcome read;
  bool timed_out = false;
  if (!read_ready(conn, read)) {
    const SocketDeadline limit(co_await asio::this_coro::executor, conn.socket(), deadline);
    co_await read_to_end(conn, read);
    timed_out = limit.passed();
  }
  if (timed_out)
    co_return platform::Error::other("local request read timed out after " + std::to_string(limit_ms) + "ms");
  if (read.too_large)
    co_return platform::Error::other("local request exceeded " + std::to_string(kMaxRequestBytes) + " byte cap");
  if (read.ec) co_return io_error(read.ec);
  read.bytes.resize(read.used);
  co_return std::move(read.bytes);
}

asio::awaitable<platform::Result<void>> write_local_response(Connection& conn,
                                                            const protocol::LocalBridgeResponse& response,
                                                            std::uint64_t stall_limit_ms) {
  json::PiecedText text;
  if (response.data && workers::is_large(*response.data)) {
    auto write = [&response] { return reply_text(response); };
    text = co_await workers::offload(std::move(write));
  } else {
    text = reply_text(response);
  }
  // A small reply is one piece; a large one has the strings borrowed from the value.
  iovec whole{text.text.data(), text.text.size()};
  std::vector<iovec> many;
  std::span<iovec> pieces(&whole, 1);
  if (!text.runs.empty()) {
    many.reserve(text.runs.size() * 2 + 1);
    for (const auto piece : text.pieces()) many.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
    pieces = many;
  }
  const std::size_t total = text.size();
  if (total > kSmallSendBuffer) {
    const int send_buffer = static_cast<int>(std::min<std::size_t>(total, kLargeSendBuffer));
    (void)::setsockopt(conn.fd(), SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  }
  std::size_t first = 0, sent = 0;
  error_code ec;
  if (!send_ready(conn.fd(), pieces, first, sent, ec)) ec = co_await send_rest(conn, pieces, first, sent, stall_limit_ms);
  // A large reply is a large message however it was made: one built of many small
  // blocks (a long batch's) holds no kept chunk, and would keep the heap it freed.
  if (text.size() >= SpareText::kMinKept) json::note_large_message();
  spare_text().give(std::move(text.text));
  if (ec == asio::error::timed_out)
    co_return platform::Error{ETIMEDOUT, "reply dropped: the client took no byte of it for " +
                                             std::to_string(stall_limit_ms) + "ms (" + std::to_string(sent) + " of " +
                                             std::to_string(total) + " bytes sent)"};
  if (ec) co_return io_error(ec);
  if (::shutdown(conn.fd(), SHUT_WR) != 0) co_return platform::Error::os(errno);
  co_return platform::Result<void>();
}

Connection::~Connection() {
  // A socket that took the descriptor closes it itself.
  if (!(socket_ && socket_->is_open()) && fd_ >= 0) ::close(fd_);
}

Socket& Connection::socket() {
  if (!socket_) {
    socket_.emplace(ex_);
    // Should the event loop refuse it, the socket stays closed and its waits fail.
    error_code ignored;
    socket_->assign(boost::asio::local::stream_protocol(), fd_, ignored);
  }
  return *socket_;
}

platform::Result<void> prepare_socket_dir(const std::string& socket_path) {
  const std::filesystem::path dir = std::filesystem::path(socket_path).parent_path();
  const std::string shown = dir.string();
  if (dir == std::filesystem::path(paths::kFallbackSocketDir)) {
    // Shared with every user of the machine: never follow what someone else put there.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return platform::Error::os(errno, "create socket directory " + shown);
    if (auto r = platform::check_private_dir(dir); !r)
      return r.error().with_context("socket directory " + shown + " cannot be used");
  }
  if (auto r = platform::create_private_dir(dir.empty() ? "." : dir); !r)
    return r.error().with_context("prepare socket directory " + shown);
  return {};
}

platform::Result<bool> cleanup_bridge_endpoint(const std::string& socket_path, const platform::FileStatus& bound) {
  auto now = platform::status_no_follow(socket_path);
  if (!now) return now.take_error();
  if (!now->exists() || !now->same_file(bound)) return false;
  return platform::remove_file(socket_path);
}

}  // namespace tarmel::bridge::host::ipc::unix_socket

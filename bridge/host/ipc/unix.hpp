#pragma once

// The host's side of one local connection, and its socket file.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "platform/fs.hpp"
#include "protocol/local.hpp"

namespace tarmel::bridge::host::ipc::unix_socket {

inline constexpr std::size_t kMaxRequestBytes = 8388608;
inline constexpr std::uint64_t kReadLimitMs = 30000;

using Socket = boost::asio::local::stream_protocol::socket;

// Frees the text block kept from the largest recent reply (for a host gone idle).
void drop_spare_text();

// One accepted connection. Its descriptor is used directly while the socket takes or
// holds what is asked of it at once, the usual case for a small request; the Asio
// socket, which registers the descriptor with the event loop, is made only to wait.
class Connection {
 public:
  Connection(boost::asio::any_io_executor ex, int fd) : ex_(std::move(ex)), fd_(fd) {}
  Connection(Connection&& other) noexcept
      : ex_(std::move(other.ex_)), fd_(std::exchange(other.fd_, -1)), socket_(std::move(other.socket_)) {}
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  int fd() const { return fd_; }
  // The socket for waiting; made (and the descriptor registered) on the first call.
  Socket& socket();

 private:
  boost::asio::any_io_executor ex_;
  int fd_ = -1;  // owned until the socket is made
  std::optional<Socket> socket_;
};

// Everything the client wrote up to its end of stream: at most 8 MiB, within
// `limit_ms` on the monotonic clock. Nothing is parsed here.
boost::asio::awaitable<platform::Result<std::string>> read_local_request(Connection& conn,
                                                                        std::uint64_t limit_ms = kReadLimitMs);

// The response as compact JSON, then the end of the host's side of the stream. A
// client that stops reading must not keep its reply here: once the socket has taken no
// byte of it for `stall_limit_ms` (monotonic, counted from the last byte it took), the
// reply is given up with an error whose code is ETIMEDOUT, and the caller closes.
boost::asio::awaitable<platform::Result<void>> write_local_response(Connection& conn,
                                                                   const protocol::LocalBridgeResponse& response,
                                                                   std::uint64_t stall_limit_ms = kReadLimitMs);

// The socket's directory, ready to bind in: created with mode 0700 and set to 0700
// (an error when that fails). The shared fallback under /tmp must also be a real
// directory of this user that no one else can write to.
platform::Result<void> prepare_socket_dir(const std::string& socket_path);

// Removes the socket file only while it is still the one this host bound (same device
// and inode): a newer host of the same device may have bound the path since. True
// when a file was removed.
platform::Result<bool> cleanup_bridge_endpoint(const std::string& socket_path, const platform::FileStatus& bound);

}  // namespace tarmel::bridge::host::ipc::unix_socket

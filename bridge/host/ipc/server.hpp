#pragma once

// The local socket server: one task accepting, one task per connection, each
// connection carrying one request. Any number of connections run at once; none waits
// for another.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "bridge/host/forward.hpp"
#include "bridge/host/ipc/unix.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace tarmel::bridge::host::ipc {

// What every connection shares, read-only after the start.
struct ServerContext {
  std::string token;
  forward::ExtensionLink link;
  std::uint64_t read_limit_ms = unix_socket::kReadLimitMs;
};

class LocalServer : public std::enable_shared_from_this<LocalServer> {
 public:
  // Binds the socket (its directory prepared, a stale file removed, mode 0600) and
  // starts accepting. Writes "tarmel local bridge listening at <path>".
  static platform::Result<std::shared_ptr<LocalServer>> start(boost::asio::io_context& io, const std::string& path,
                                                              ServerContext context);

  const std::string& path() const { return path_; }
  // The socket file as bound, to tell it from a newer host's later.
  const platform::FileStatus& bound() const { return bound_; }

  // Stops accepting; connections already accepted go on.
  void stop();
  // Waits until every connection has ended, at most `limit`.
  boost::asio::awaitable<void> drain(std::chrono::milliseconds limit);

  LocalServer(boost::asio::io_context& io, std::string path, ServerContext context);

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> pause_after_error();

  boost::asio::io_context& io_;
  std::string path_;
  std::shared_ptr<const ServerContext> context_;
  boost::asio::local::stream_protocol::acceptor acceptor_;
  platform::FileStatus bound_;
  std::shared_ptr<std::atomic<int>> active_ = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> stopping_{false};
};

// Serves the one request of a connection; an error only when the response could not
// be written.
boost::asio::awaitable<platform::Result<void>> handle_local_connection(unix_socket::Connection conn,
                                                                      const ServerContext& context);

// Steps 2 to 7 of a connection on a request already read: the response to write.
boost::asio::awaitable<protocol::LocalBridgeResponse> respond_to_request(std::string_view bytes,
                                                                         const ServerContext& context);

}  // namespace tarmel::bridge::host::ipc

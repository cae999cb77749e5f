#include "bridge/host/ipc/server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>

#include "bridge/host/auth.hpp"
#include "bridge/host/router.hpp"
#include "bridge/host/logging.hpp"
#include "bridge/io_error.hpp"
#include "json/record.hpp"
#include "protocol/local_reader.hpp"

namespace tarmel::bridge::host::ipc {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using json::JsonValue;
using protocol::BridgeError;
using protocol::LocalBridgeResponse;
using stream_protocol = asio::local::stream_protocol;
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

LocalBridgeResponse failure(BridgeError e) { return LocalBridgeResponse{false, std::nullopt, std::move(e)}; }

void log_with_error(std::string_view name, std::string_view error) {
  JsonValue e = logging::event(name);
  e.set("error", JsonValue(error));
  logging::log_bridge_event(std::move(e));
}

// One connection's task; it counts itself out when it ends.
asio::awaitable<void> serve_connection(unix_socket::Connection conn, std::shared_ptr<const ServerContext> context,
                                       std::shared_ptr<std::atomic<int>> active) {
  auto r = co_await handle_local_connection(std::move(conn), *context);
  if (!r) logging::write_stderr_line("tarmel local bridge request failed: " + r.error().message);
  active->fetch_sub(1);
}

}  // namespace

// ---------------------------------------------------------------- the server

LocalServer::LocalServer(asio::io_context& io, std::string path, ServerContext context)
    : io_(io),
      path_(std::move(path)),
      context_(std::make_shared<const ServerContext>(std::move(context))),
      acceptor_(io) {}

platform::Result<std::shared_ptr<LocalServer>> LocalServer::start(asio::io_context& io, const std::string& path,
                                                                  ServerContext context) {
  if (auto r = unix_socket::prepare_socket_dir(path); !r) return r.take_error();
  if (auto r = platform::remove_file(path); !r) return r.error().with_context("remove stale socket " + path);
  if (path.size() >= sizeof(sockaddr_un::sun_path))
    return platform::Error::other("socket path " + path + " is too long for a socket address");

  auto server = std::make_shared<LocalServer>(io, path, std::move(context));
  error_code ec;
  server->acceptor_.open(stream_protocol(), ec);
  if (!ec) server->acceptor_.bind(stream_protocol::endpoint(path), ec);
  if (!ec) server->acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  // Accepted by hand (accept_loop), which needs an accept that never blocks.
  if (!ec) server->acceptor_.non_blocking(true, ec);
  if (ec) return io_error(ec).with_context("bind " + path);

  if (::chmod(path.c_str(), 0600) != 0)
    logging::write_stderr_line("tarmel local bridge could not chmod socket " + path + ": " +
                               platform::Error::os(errno).message);
  auto bound = platform::status_no_follow(path);
  if (!bound) return bound.error().with_context("inspect " + path);
  server->bound_ = *bound;
  logging::write_stderr_line("tarmel local bridge listening at " + path);
  asio::co_spawn(io, server->accept_loop(), asio::detached);
  return server;
}

// Connections are accepted by hand rather than through Asio, which would register
// each one with the event loop (and take it out again) even when it never has to wait.
// Asio's wait looks at the listening socket again as it is queued, so after each
// accept the loop waits at once: a connection already queued is seen all the same.
asio::awaitable<void> LocalServer::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    if (stopping_) co_return;
    const int fd = ::accept(acceptor_.native_handle(), nullptr, nullptr);
    if (fd >= 0) {
      active_->fetch_add(1);
      // The I/O thread's own executor: one thread runs it, so a strand per connection
      // would only add a hop to every completion.
      auto executor = io_.get_executor();
      asio::co_spawn(executor, serve_connection(unix_socket::Connection(executor, fd), context_, active_), asio::detached);
    } else if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
      continue;  // that client gave up; there may be others
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      // Running out of descriptors or memory passes; keep the host reachable.
      logging::write_stderr_line("tarmel local bridge accept failed: " + platform::Error::os(errno).message);
      co_await pause_after_error();
      continue;
    }
    auto [ec] = co_await acceptor_.async_wait(stream_protocol::acceptor::wait_read, as_tuple_awaitable);
    if (stopping_) co_return;
    if (ec) {
      logging::write_stderr_line("tarmel local bridge accept failed: " + io_error(ec).message);
      co_await pause_after_error();
    }
  }
}

asio::awaitable<void> LocalServer::pause_after_error() {
  asio::steady_timer pause(io_, std::chrono::milliseconds(100));
  co_await pause.async_wait(as_tuple_awaitable);
}

void LocalServer::stop() {
  stopping_ = true;
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
    error_code ignored;
    self->acceptor_.close(ignored);
  });
}

asio::awaitable<void> LocalServer::drain(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer t(io_);
  while (active_->load() > 0 && std::chrono::steady_clock::now() < deadline) {
    t.expires_after(std::chrono::milliseconds(2));
    co_await t.async_wait(as_tuple_awaitable);
  }
}

// ---------------------------------------------------------------- one connection

// GCC 12 mistakes Asio's recycling allocation of this coroutine's frame for a
// mismatched new/delete pair once it inlines both ends.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

asio::awaitable<LocalBridgeResponse> respond_to_request(std::string_view bytes, const ServerContext& context) {
  auto envelope = protocol::read_local_envelope(bytes);
  if (!envelope) {
    const std::string error = envelope.error().display();
    log_with_error("local_request.envelope_parse_failed", error);
    co_return failure(BridgeError::invalid_request(
        "local request must be a {\"authToken\": \"...\", \"request\": ...} envelope: " + error));
  }
  if (!auth::tokens_match(envelope->auth_token, context.token)) {
    logging::log_bridge_event(logging::event("local_request.unauthenticated"));
    co_return failure(BridgeError::with_message(protocol::BridgeErrorCode::Unauthenticated,
                                                "auth token does not match the registered bridge"));
  }
  const std::string kind(forward::local_request_kind(envelope->request));
  JsonValue received = logging::event("local_request.received");
  received.set("request", JsonValue(kind));
  logging::log_bridge_event(std::move(received));

  LocalBridgeResponse response = co_await router::handle_local_request(std::move(envelope->request), context.link);
  logging::log_selection_diagnostics_for_response(kind, response);

  JsonValue sent = logging::event("local_response.sent");
  sent.set("request", JsonValue(kind));
  sent.set("ok", JsonValue(response.ok));
  sent.set("error", response.error ? json::to_value(*response.error) : JsonValue());
  logging::log_bridge_event(std::move(sent));
  co_return response;
}

namespace {

// A reply the client stopped taking is dropped, and the connection closed with it.
asio::awaitable<platform::Result<void>> write_response(unix_socket::Connection& conn, const LocalBridgeResponse& response) {
  auto written = co_await unix_socket::write_local_response(conn, response);
  if (!written && written.error().code == ETIMEDOUT) log_with_error("local_response.dropped", written.error().message);
  co_return written;
}

}  // namespace

asio::awaitable<platform::Result<void>> handle_local_connection(unix_socket::Connection conn, const ServerContext& context) {
  auto bytes = co_await unix_socket::read_local_request(conn, context.read_limit_ms);
  if (!bytes) {
    const std::string error = bytes.error().message;
    log_with_error("local_request.read_failed", error);
    const LocalBridgeResponse refused = failure(BridgeError::invalid_request("local request read failed: " + error));
    co_return co_await write_response(conn, refused);
  }
  const LocalBridgeResponse response = co_await respond_to_request(*bytes, context);
  co_return co_await write_response(conn, response);
}

}  // namespace tarmel::bridge::host::ipc

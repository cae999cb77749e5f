#include "bridge/host/native_host.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bridge/host/auth.hpp"
#include "bridge/host/logging.hpp"
#include "bridge/host/workers.hpp"
#include "bridge/host/ipc/unix.hpp"
#include "bridge/native_messaging.hpp"
#include "bridge/registry.hpp"
#include "json/record.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"

namespace tarmel::bridge::host {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using json::JsonValue;
using protocol::ExtensionMessage;
using platform::MonotonicClock;
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

// Connections still running when the loop ends get this long to answer.
constexpr std::chrono::milliseconds kDrainLimit(1000);

// After SIGINT or SIGTERM the host is gone within two seconds: the registry's lock is
// waited for only until this long after the signal, the connections' second included.
constexpr std::chrono::milliseconds kStopBudget(1500);

// What Linux lets any user have (/proc/sys/fs/pipe-max-size by default).
constexpr int kPipeBytes = 1 << 20;

// A 64 MiB frame comes through a pipe of 64 KiB in 1024 rounds of one write, one
// wake-up and one read; a pipe of 1 MiB takes 64. Not a pipe, or not allowed:
// it stays as it is.
void widen_pipe(int fd) {
#if defined(F_SETPIPE_SZ)
  if (fd >= 0 && ::fcntl(fd, F_GETPIPE_SZ) < kPipeBytes) (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
#else
  (void)fd;
#endif
}

struct Host {
  Host(asio::io_context& io, const HostOptions& options)
      : io(io), main(io.get_executor()), in(main), signals(main), registration_done(main) {
    const int fd = ::dup(options.stdin_fd);
    widen_pipe(fd);
    error_code ec;
    if (fd >= 0) in.assign(fd, ec);
    if (ec) ::close(fd);
    link.pending = std::make_shared<forward::PendingRequests>();
    link.writer = std::make_shared<forward::NativeWriter>(io.get_executor(), ::dup(options.stdout_fd));
  }

  asio::io_context& io;
  // The I/O thread's own executor, as for the connections: one thread runs it, so a
  // strand would only add a hop to every completion of the loop's reads.
  asio::io_context::executor_type main;
  asio::posix::stream_descriptor in;
  asio::signal_set signals;
  bool signalled = false;
  std::optional<BrowserKind> caller_browser;
  forward::ExtensionLink link;
  std::shared_ptr<ipc::LocalServer> server;
  std::optional<LocalBridgeRegistration> registration;

  // The registry update runs on a worker while the loop goes on; these are what the
  // worker's lock wait looks at. Set once the loop is ending (a signal, the end of
  // the input): a registration still waiting for the lock gives up.
  std::atomic<bool> stop_waits{false};
  // When the first signal came (the monotonic clock's count), 0 before.
  std::atomic<MonotonicClock::rep> signal_at{0};
  bool registering = false;
  asio::steady_timer registration_done;  // cancelled once a registration has ended
  std::optional<platform::Error> registration_failure;

  // The exit clean-up's lock wait: ten seconds, or what is left of the budget once a
  // signal has come.
  bool out_of_stop_budget() const {
    const MonotonicClock::rep at = signal_at.load();
    if (at == 0) return false;
    return MonotonicClock::now() >= MonotonicClock::time_point(MonotonicClock::duration(at)) + kStopBudget;
  }
};

// An interrupt (or a polite termination request) ends the loop at the next pass; a
// read in progress is abandoned, and so are writes that an extension no longer
// reading would hold up for ever (a pong of the loop's own among them), and a wait
// for the registry's lock. The watch goes on until the clean-up is over, so a signal
// during a clean-up that the end of the input began shortens its wait too.
asio::awaitable<void> watch_signals(Host& h) {
  for (;;) {
    auto [ec, signal] = co_await h.signals.async_wait(as_tuple_awaitable);
    (void)signal;
    if (ec) co_return;
    if (h.signalled) continue;
    h.signalled = true;
    h.signal_at.store(MonotonicClock::now().time_since_epoch().count());
    h.stop_waits.store(true);
    error_code ignored;
    h.in.cancel(ignored);
    h.link.writer->close();
  }
}

asio::awaitable<platform::Result<void>> try_register(Host& h, const ExtensionMessage::ExtensionReady& ready,
                                                     const std::optional<std::string>& browser) {
  std::string token = auth::generate_auth_token();
  auto path = paths::bridge_socket_path(ready.device_id);
  if (!path) co_return path.take_error();
  auto server = ipc::LocalServer::start(h.io, *path, ipc::ServerContext{token, h.link, ipc::unix_socket::kReadLimitMs});
  if (!server) co_return server.take_error();

  protocol::BridgeRegistryEntry entry;
  entry.device_id = ready.device_id;
  entry.socket_path = platform::lossy_utf8(*path);
  entry.protocol_version = 2;
  entry.extension_version = ready.extension_version;
  entry.platform = "macos";
  entry.browser = browser;
  entry.pid = platform::process_id();
  entry.created_at = platform::unix_time_ms();
  entry.updated_at = platform::unix_time_ms();
  entry.auth_token = std::move(token);
  const Host* host = &h;
  auto upsert = [entry, host] {
    return registry::upsert_registry_entry(entry, registry::LockWait{registry::kLockWait, [host] {
                                             return host->stop_waits.load();
                                           }});
  };
  auto upserted = co_await workers::offload(std::move(upsert));
  if (!upserted) {
    (*server)->stop();
    (void)ipc::unix_socket::cleanup_bridge_endpoint(*path, (*server)->bound());
    co_return upserted.take_error();
  }
  h.server = *server;
  h.registration = LocalBridgeRegistration{ready.device_id, *path, entry.pid, (*server)->bound()};
  co_return platform::Result<void>();
}

// The first extensionReady registers the host. Another process may hold the
// registry's lock for a while, so this runs beside the loop, which goes on answering
// the extension; a registration that fails ends the loop with its error, one given
// up because the loop is ending does not.
asio::awaitable<void> register_bridge(Host& h, ExtensionMessage::ExtensionReady ready,
                                      std::optional<std::string> browser) {
  auto registered = co_await try_register(h, ready, browser);
  if (!registered && registered.error().code != ECANCELED) {
    h.registration_failure = registered.take_error();
    error_code ignored;
    h.in.cancel(ignored);
  }
  h.registering = false;
  h.registration_done.cancel();
}

asio::awaitable<void> registration_ended(Host& h) {
  while (h.registering) co_await h.registration_done.async_wait(as_tuple_awaitable);
}

asio::awaitable<platform::Result<void>> handle_message(Host& h, ExtensionMessage message) {
  if (auto* ready = std::get_if<ExtensionMessage::ExtensionReady>(&message.kind)) {
    const std::optional<std::string> browser =
        ready->browser ? ready->browser
                       : h.caller_browser ? std::optional<std::string>(h.caller_browser->name()) : std::nullopt;
    logging::write_stderr_line("tarmel extension connected device_id=" + ready->device_id +
                               " version=" + ready->extension_version);
    JsonValue e = logging::event("extension.connected");
    e.set("deviceId", JsonValue(ready->device_id));
    e.set("extensionVersion", JsonValue(ready->extension_version));
    e.set("browser", browser ? JsonValue(*browser) : JsonValue());
    logging::log_bridge_event(std::move(e));
    if (h.registration || h.registering) co_return platform::Result<void>();
    h.registering = true;
    h.registration_done.expires_at(asio::steady_timer::time_point::max());
    asio::co_spawn(h.main, register_bridge(h, *ready, browser), asio::detached);
    co_return platform::Result<void>();
  }
  if (auto* ping = std::get_if<ExtensionMessage::Ping>(&message.kind)) {
    protocol::BridgeCommand pong{protocol::BridgeCommand::Pong{ping->request_id, platform::unix_time_ms()}};
    auto written = co_await h.link.writer->write(pong);
    if (!written && !h.signalled)
      logging::write_stderr_line("tarmel native host failed to write pong: " + written.error().display());
    co_return platform::Result<void>();
  }
  auto& result = std::get<ExtensionMessage::Result>(message.kind);
  const std::string id = result.request_id;
  auto slot = h.link.pending->take(id);
  if (!slot) {
    logging::write_stderr_line("tarmel native host received result for unknown request " + id);
    co_return platform::Result<void>();
  }
  JsonValue e = logging::event("browser_command.result_received");
  e.set("requestId", JsonValue(id));
  logging::log_bridge_event(std::move(e));
  slot->deliver(std::move(message));
  co_return platform::Result<void>();
}

asio::awaitable<platform::Result<void>> run_native_host(Host& h) {
  auto stopped_by_signal = [] {
    std::fputs("tarmel native host received shutdown signal\n", stderr);
    std::fputs("tarmel native host stdin closed\n", stderr);
    return platform::Result<void>();
  };
  error_code ec;
  h.signals.add(SIGINT, ec);
  if (!ec) h.signals.add(SIGTERM, ec);
  if (ec) co_return io_error(ec).with_context("install the interrupt handler");
  asio::co_spawn(h.main, watch_signals(h), asio::detached);

  native_messaging::FrameReader frames(h.in);
  for (;;) {
    if (h.signalled) co_return stopped_by_signal();
    if (!h.in.is_open()) break;
    auto frame = co_await frames.next();
    if (h.signalled) co_return stopped_by_signal();
    if (h.registration_failure) co_return *h.registration_failure;
    if (!frame) co_return frame.take_error();
    if (frame->end_of_input) break;
    // (No co_await inside a conditional expression: GCC 12 mishandles its temporaries.)
    std::optional<platform::Result<json::JsonValue>> value;
    if (frame->body.size() > workers::kLargeBytes) {
      auto parse = [body = std::move(frame->body)]() mutable {
        return native_messaging::parse_body(std::move(body));
      };
      value.emplace(co_await workers::offload(std::move(parse)));
    } else {
      value.emplace(native_messaging::parse_body(std::move(frame->body)));
    }
    if (!*value) co_return value->take_error();
    auto message = json::from_value<ExtensionMessage>(std::move(**value));
    if (!message) co_return platform::Error::other(message.error().display());
    if (auto r = co_await handle_message(h, std::move(*message)); !r) co_return r;
    if (h.registration_failure) co_return *h.registration_failure;
  }
  std::fputs("tarmel native host stdin closed\n", stderr);
  co_return platform::Result<void>();
}

void cleanup_registered_bridge(const Host& h, bool failed) {
  const std::optional<LocalBridgeRegistration>& registration = h.registration;
  JsonValue e = logging::event("native_host.stopped");
  e.set("reason", JsonValue(failed ? "error" : "stdin_closed"));
  e.set("registered", JsonValue(registration.has_value()));
  if (!registration) {
    e.set("pid", JsonValue(platform::process_id()));
    logging::log_bridge_event(std::move(e));
    return;
  }
  const std::string socket_text = platform::lossy_utf8(registration->socket_path);
  const Host* host = &h;
  auto removed = registry::remove_registry_entry(
      registration->device_id, socket_text, registration->pid,
      registry::LockWait{registry::kLockWait, [host] { return host->out_of_stop_budget(); }});
  if (!removed) {
    logging::write_stderr_line("tarmel native host cleanup failed: " + removed.error().message);
    return;
  }
  auto socket_removed = ipc::unix_socket::cleanup_bridge_endpoint(registration->socket_path, registration->socket_file);
  if (!socket_removed) {
    logging::write_stderr_line("tarmel native host cleanup failed: " + socket_removed.error().message);
    return;
  }
  e.set("pid", JsonValue(registration->pid));
  e.set("deviceId", JsonValue(registration->device_id));
  e.set("socketPath", JsonValue(socket_text));
  e.set("registryRemoved", JsonValue(*removed));
  e.set("socketRemoved", JsonValue(*socket_removed));
  logging::log_bridge_event(std::move(e));
}

asio::awaitable<int> main_task(Host& h) {
  std::fprintf(stderr, "tarmel native host started pid=%u\n", platform::process_id());
  JsonValue started = logging::event("native_host.started");
  started.set("pid", JsonValue(platform::process_id()));
  logging::log_bridge_event(std::move(started));

  auto outcome = co_await run_native_host(h);
  h.stop_waits.store(true);
  co_await registration_ended(h);
  if (outcome && h.registration_failure) outcome = *h.registration_failure;

  // Nothing more reaches the extension: commands still waiting hear that their result
  // was lost, and their clients get that answer before the host goes.
  h.link.pending->close_all();
  if (h.server) {
    h.server->stop();
    co_await h.server->drain(kDrainLimit);
  }
  // Off the I/O thread: the registry's lock may be held, and the signal watch must go
  // on meanwhile.
  const Host* host = &h;
  auto cleanup = [host, failed = !outcome.ok()] {
    cleanup_registered_bridge(*host, failed);
    return true;
  };
  (void)co_await workers::offload(std::move(cleanup));
  error_code ignored;
  h.signals.cancel(ignored);
  h.link.writer->close();
  if (!outcome) {
    logging::write_stderr_line("Error: " + outcome.error().message);
    co_return 1;
  }
  co_return 0;
}

}  // namespace

asio::awaitable<int> run_bridge_host(asio::io_context& io, HostOptions options) {
  Host h(io, options);
  if (options.caller_origin) h.caller_browser = paths::browser_from_extension_origin(*options.caller_origin);
  co_return co_await main_task(h);
}

}  // namespace tarmel::bridge::host

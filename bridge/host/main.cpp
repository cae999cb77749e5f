// tarmel-web-bridge: the browser extension's native messaging host.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <exception>

#include "bridge/host/ipc/unix.hpp"
#include "bridge/host/native_host.hpp"
#include "json/kept.hpp"
#include "platform/process.hpp"

// GCC 12 mistakes Asio's recycling allocation of coroutine frames for a mismatched
// new/delete pair once it inlines both ends.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

int main(int argc, char** argv) {
  tarmel::json::keep_large_message_memory();
  tarmel::json::release_kept_memory_when_idle([] { tarmel::bridge::host::ipc::unix_socket::drop_spare_text(); });
  tarmel::platform::ignore_sigpipe();
  tarmel::bridge::host::HostOptions options;
  if (argc > 1) options.caller_origin = argv[1];

  int status = 1;
  try {
    // One thread runs all I/O; large messages are parsed and written on a small pool
    // of workers (workers.hpp).
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    boost::asio::co_spawn(io, tarmel::bridge::host::run_bridge_host(io, options),
                          [&](std::exception_ptr e, int s) {
                            if (e) {
                              try {
                                std::rethrow_exception(e);
                              } catch (const std::exception& ex) {
                                std::fprintf(stderr, "Error: %s\n", ex.what());
                              }
                              status = 1;
                            } else {
                              status = s;
                            }
                            guard.reset();
                            io.stop();
                          });
    io.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 1;
  }
  return status;
}

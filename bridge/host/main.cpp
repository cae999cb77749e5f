// tarmel-web-bridge: the browser extension's native messaging host.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "bridge/host/native_host.hpp"
#include "platform/process.hpp"

// GCC 12 mistakes Asio's recycling allocation of coroutine frames for a mismatched
// new/delete pair once it inlines both ends.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

int main(int argc, char** argv) {
  tarmel::platform::ignore_sigpipe();
  tarmel::bridge::host::HostOptions options;
  if (argc > 1) options.caller_origin = argv[1];

  int status = 1;
  try {
    boost::asio::io_context io;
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
                            io.stop();
                          });
    // A small pool: the main task, the accept task and the connections share it.
    const unsigned threads = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : pool) t.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 1;
  }
  return status;
}

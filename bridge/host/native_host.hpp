#pragma once

// The bridge host process: the loop over the extension's messages on standard input,
// the registration that makes the host reachable on the first extensionReady, and the
// clean-up once the loop has ended.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge/host/forward.hpp"
#include "bridge/host/ipc/server.hpp"
#include "bridge/paths.hpp"
#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace tarmel::bridge::host {

// What the exit clean-up needs to undo a registration.
struct LocalBridgeRegistration {
  std::string device_id;
  std::string socket_path;
  std::uint32_t pid = 0;
  platform::FileStatus socket_file;  // as bound
};

struct HostOptions {
  int stdin_fd = 0;
  int stdout_fd = 1;
  std::optional<std::string> caller_origin;  // the first argument
};

// The whole run: start-up, the loop, the clean-up. The process's exit status: 0 when
// the input ended or an interrupt came, 1 (after "Error: ..." on standard error) when
// the loop ended with an error.
boost::asio::awaitable<int> run_bridge_host(boost::asio::io_context& io, HostOptions options);

}  // namespace tarmel::bridge::host

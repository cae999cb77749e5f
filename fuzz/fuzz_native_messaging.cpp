// Arbitrary bytes into two readers of the bridge host's outside input: the framing of
// native messages on standard input, and a local client's whole request, served down to
// the extension and back by a stub extension that echoes each command's parameters.
// Besides not crashing: every frame read back is a JSON value that frames again, every
// request gets one response that reads as a response, and no request is left pending.
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bridge/host/forward.hpp"
#include "bridge/host/ipc/server.hpp"
#include "bridge/native_messaging.hpp"
#include "json/record.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "testing/chunked_stream.hpp"

using namespace tarmel;
namespace asio = boost::asio;
namespace nm = bridge::native_messaging;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// The token the seed corpus uses.
constexpr std::string_view kToken = "fuzz-token";

// The host's side and a stub extension, made once.
struct Host {
  asio::io_context io;
  std::optional<asio::posix::stream_descriptor> from_host;
  bridge::host::ipc::ServerContext context;

  Host() {
    platform::ignore_sigpipe();
    // The log goes nowhere: a fuzz run would fill a disk.
    const std::string dir = *platform::create_unique_dir(platform::temp_dir(), "fuzz-bridge-");
    std::filesystem::create_directory(dir + "/logs");
    std::filesystem::create_symlink("/dev/null", dir + "/logs/bridge.log");
    ::setenv("TARMEL_WEB_CONFIG_DIR", dir.c_str(), 1);
    int fds[2];
    check(::pipe(fds) == 0);
    from_host.emplace(io, fds[0]);
    context.token = kToken;
    context.link.pending = std::make_shared<bridge::host::forward::PendingRequests>();
    context.link.writer = std::make_shared<bridge::host::forward::NativeWriter>(io.get_executor(), fds[1]);
    asio::co_spawn(io, extension(), asio::detached);
  }

  asio::awaitable<void> extension() {
    nm::FrameReader frames(*from_host);
    for (;;) {
      auto m = co_await frames.message();
      check(m.ok() && !m->end_of_input);
      const json::JsonValue* id = m->message.find("requestId");
      check(id != nullptr && id->is_string());
      auto slot = context.link.pending->take(id->as_string());
      check(slot != nullptr);
      protocol::ExtensionMessage::Result result{std::string(id->as_string()), *m->message.find("params"), std::nullopt};
      slot->deliver(protocol::ExtensionMessage{std::move(result)});
    }
  }
};

// The input as a stream that hands out at most half of it per read, so frames also
// arrive split at every offset as input sizes vary. It lives on one event loop made
// once and makes no system call: a thread or a socket pair per input would cost more
// than the input itself.
using InputStream = testing::ChunkedStream<asio::io_context::executor_type>;

void fuzz_framing(std::string_view bytes) {
  static asio::io_context io;
  InputStream in(io.get_executor(), bytes, {std::max<std::size_t>(1, (bytes.size() + 1) / 2)});
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        nm::FrameReader frames(in);
        for (;;) {
          auto m = co_await frames.message();
          if (!m || m->end_of_input) break;
          const std::string body = json::to_compact(m->message);
          check(nm::parse_body(body).ok());
        }
      },
      asio::detached);
  io.run();
  io.restart();
}

void fuzz_request(Host& host, std::string_view bytes) {
  std::optional<protocol::LocalBridgeResponse> response;
  asio::co_spawn(
      host.io,
      [&]() -> asio::awaitable<void> { response = co_await bridge::host::ipc::respond_to_request(bytes, host.context); },
      asio::detached);
  while (!response) host.io.run_one();
  const std::string text = json::to_compact(*response);
  check(json::from_text<protocol::LocalBridgeResponse>(text).ok());
  check(response->ok != response->error.has_value());
  check(host.context.link.pending->size() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Host host;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz_framing(bytes);
  fuzz_request(host, bytes);
  return 0;
}

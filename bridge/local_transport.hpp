#pragma once

// The client's side of the local socket: one request per connection. The client
// writes one compact envelope, shuts its write side to say the request is complete,
// and reads one response to the end of the stream.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/time.hpp"
#include "protocol/local.hpp"

namespace tarmel::bridge {

namespace local_transport {

// A reply's bytes. The socket is read straight into the block, and the block grows
// with realloc, which moves a large block's pages rather than copying its bytes: a
// reply of tens of MiB costs no copy on the way in.
class ReplyBytes {
 public:
  ReplyBytes() = default;
  ReplyBytes(ReplyBytes&& o) noexcept;
  ReplyBytes& operator=(ReplyBytes&& o) noexcept;
  ReplyBytes(const ReplyBytes&) = delete;
  ReplyBytes& operator=(const ReplyBytes&) = delete;
  ~ReplyBytes();

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Writable room after the bytes, at least `min` bytes (grown when needed); empty
  // when memory ran out. After writing into it, commit what was written.
  struct Room {
    char* data = nullptr;
    std::size_t size = 0;
  };
  Room room(std::size_t min);
  void commit(std::size_t n) { size_ += n; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The most of a reply a client keeps: the host's inbound frame limit (64 MiB) plus
// room for the envelope around it. A longer reply is refused unread.
inline constexpr std::size_t kMaxReplyBytes = 65u << 20;

// "local bridge response exceeded {kMaxReplyBytes} byte cap"
std::string reply_too_large_text();

// The exchange with the host at `socket_path`, abandoned (and "timed out waiting for
// local bridge response after {timeout_ms}ms") when `deadline` passes first, or (with
// reply_too_large_text) as soon as the reply runs past kMaxReplyBytes. Errors
// are the system's texts for the socket steps and the JSON reader's message for a
// reply that does not read; the connection is closed on every way out.
platform::Result<protocol::LocalBridgeResponse> send_request(const std::string& socket_path,
                                                             const protocol::LocalBridgeEnvelope& envelope,
                                                             platform::MonotonicClock::time_point deadline,
                                                             std::uint64_t timeout_ms);

// The raw exchange: connect, write `bytes`, shut the write side, read to the end.
// Used by send_request, and by tests that send what no client would.
platform::Result<ReplyBytes> exchange_bytes(const std::string& socket_path, std::string_view bytes,
                                            platform::MonotonicClock::time_point deadline,
                                            std::uint64_t timeout_ms);

// "timed out waiting for local bridge response after {ms}ms"
std::string timeout_text(std::uint64_t timeout_ms);

}  // namespace local_transport

// One attempt against one registry entry, within `timeout_ms` for the whole exchange
// (a time-out too large for the clock means no practical limit). The reply is
// returned as received; judging ok, data and error is the caller's business.
platform::Result<protocol::LocalBridgeResponse> send_to_bridge_socket(const std::string& socket_path,
                                                                      std::string_view auth_token,
                                                                      const protocol::LocalBridgeRequest& request,
                                                                      std::uint64_t timeout_ms);

}  // namespace tarmel::bridge

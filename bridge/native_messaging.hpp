#pragma once

// Native messages between the browser extension and the bridge host: a 4-byte
// length in the machine's byte order, then that many bytes of UTF-8 JSON. Inbound
// bodies may be up to 64 MiB, outbound ones up to 1 MiB.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/io_error.hpp"
#include "json/error.hpp"
#include "json/value.hpp"
#include "platform/error.hpp"
#include "protocol/extension.hpp"

namespace tarmel::bridge::native_messaging {

inline constexpr std::uint64_t kMaxInboundBytes = 67108864;
inline constexpr std::uint64_t kMaxOutboundBytes = 1048576;
inline constexpr std::size_t kPrefixBytes = 4;

// Why a message could not be written.
struct WriteMessageError {
  enum class Kind : std::uint8_t { TooLarge, Serialize, Io, LengthOverflow };
  Kind kind = Kind::Io;
  std::uint64_t actual = 0;  // TooLarge: the body's length
  std::uint64_t cap = 0;     // TooLarge: the cap
  std::string detail;        // the underlying error's text

  static WriteMessageError too_large(std::uint64_t actual, std::uint64_t cap) {
    return {Kind::TooLarge, actual, cap, {}};
  }
  static WriteMessageError io(std::string detail) { return {Kind::Io, 0, 0, std::move(detail)}; }

  // "payload too large: N bytes exceeds M byte cap", "serialize: ...", "io: ...",
  // "length overflow: ..."
  std::string display() const;
};

// The 4 length bytes of a body of `length` bytes.
void put_length(unsigned char out[kPrefixBytes], std::uint32_t length);
std::uint32_t get_length(const unsigned char prefix[kPrefixBytes]);

// A frame with the body as given, whatever its size (for writing inbound frames in
// tests and tools; the host's own frames go through encode_command).
std::string frame_of(std::string_view body);

// The frame of a message to the extension: its compact JSON, refused over 1 MiB
// (exactly 1 MiB is allowed) before the length is formed.
json::Result<std::string, WriteMessageError> encode_command(const protocol::BridgeCommand& command);

// "native message too large: N bytes" for a length over the inbound cap.
std::optional<std::string> check_inbound_length(std::uint64_t length);

// One message body as a JSON value of any kind; an empty body is not JSON.
platform::Result<json::JsonValue> parse_body(std::string_view body);
// The same from a frame's body, which goes to the value: long strings stay in it.
platform::Result<json::JsonValue> parse_body(json::TextBlock body);

// One inbound message, or the end of input (also when the input ends inside a length
// or a body: the partial message is dropped). Errors: a read failure, a length over
// the cap (the body is not read), a body that is not JSON.
struct Inbound {
  bool end_of_input = false;
  json::JsonValue message;  // when not at the end
};
using ReadResult = platform::Result<Inbound>;

// A frame's body bytes. They are not zeroed before the read fills them: for a 64 MiB
// frame that pass costs as much as the read. The message parsed from them may keep its
// long strings in them rather than copy them (json::TextBlock).
using FrameBody = json::TextBlock;

// One frame's body as bytes, not yet parsed (for a reader that parses large bodies
// elsewhere); end_of_input as for FrameReader::message.
struct RawFrame {
  bool end_of_input = false;
  FrameBody body;
};

// Frames cut out of what each read brings, so a small frame (and any frame behind
// it) costs one read rather than one for its length and one for its body. A body
// longer than what the buffer holds is read on straight into its block.
template <class Stream>
class FrameReader {
 public:
  explicit FrameReader(Stream& in) : in_(in), buf_(new char[kFirstBufferBytes]) {}

  // The end of input inside a length or a body is the end; a length over the cap is
  // refused before its body is read.
  boost::asio::awaitable<platform::Result<RawFrame>> next() {
    namespace asio = boost::asio;
    constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);
    std::uint32_t length = 0;
    for (;;) {
      if (end_ - start_ >= kPrefixBytes) {
        length = get_length(reinterpret_cast<const unsigned char*>(buf_.get() + start_));
        if (auto too_large = check_inbound_length(length)) co_return platform::Error::other(std::move(*too_large));
        // No block for a body the buffer does not hold until the buffer is full: a frame
        // that fits comes whole into it, and input that ends behind a length costs nothing.
        if (end_ - start_ >= kPrefixBytes + length || (start_ == 0 && end_ == kBufferBytes)) break;
      }
      auto [ec, n] = co_await read_more();
      end_ += n;
      if (ec == asio::error::eof) co_return RawFrame{true, {}};
      if (ec) co_return io_error(ec);
    }
    start_ += kPrefixBytes;
    RawFrame frame{false, FrameBody(length)};
    const std::size_t buffered = std::min<std::size_t>(length, end_ - start_);
    if (buffered > 0) std::memcpy(frame.body.data(), buf_.get() + start_, buffered);
    start_ += buffered;
    if (start_ == end_) start_ = end_ = 0;
    if (buffered < length) {
      // Each read may take all that is left: the usual rule stops a read at 64 KiB, and
      // a large frame then costs a wake-up per 64 KiB however much the pipe holds.
      const std::size_t wanted = length - buffered;
      auto rest = [wanted](const boost::system::error_code& e, std::size_t done) -> std::size_t {
        return e ? 0 : wanted - done;
      };
      auto [ec, n] = co_await asio::async_read(in_, asio::buffer(frame.body.data() + buffered, wanted), rest,
                                               as_tuple_awaitable);
      (void)n;
      if (ec == asio::error::eof) co_return RawFrame{true, {}};
      if (ec) co_return io_error(ec);
    }
    co_return frame;
  }

  // The next frame parsed as one message.
  boost::asio::awaitable<ReadResult> message() {
    auto frame = co_await next();
    if (!frame) co_return frame.take_error();
    if (frame->end_of_input) co_return Inbound{true, {}};
    auto value = parse_body(std::move(frame->body));
    if (!value) co_return value.take_error();
    co_return Inbound{false, std::move(*value)};
  }

 private:
  // The buffer starts small, so a reader that sees only small frames (a short input, a
  // test) never pays for the large one, and grows once when a read finds it full.
  static constexpr std::size_t kFirstBufferBytes = 4096;
  static constexpr std::size_t kBufferBytes = 65536;

  // One read into the buffer's free end, after moving what is kept to its front (and
  // growing the buffer once when that leaves no room).
  auto read_more() {
    namespace asio = boost::asio;
    if (start_ > 0) {
      std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == capacity_ && capacity_ < kBufferBytes) {
      std::unique_ptr<char[]> bigger(new char[kBufferBytes]);
      std::memcpy(bigger.get(), buf_.get(), end_);
      buf_ = std::move(bigger);
      capacity_ = kBufferBytes;
    }
    return in_.async_read_some(asio::buffer(buf_.get() + end_, capacity_ - end_), asio::as_tuple(asio::use_awaitable));
  }

  Stream& in_;
  std::unique_ptr<char[]> buf_;
  std::size_t capacity_ = kFirstBufferBytes;
  std::size_t start_ = 0, end_ = 0;  // read and not yet taken
};

// Writes a whole frame; a write that accepts no bytes is an I/O error.
template <class Stream>
boost::asio::awaitable<json::Result<void, WriteMessageError>> write_frame(Stream& out, std::string_view frame) {
  namespace asio = boost::asio;
  auto [ec, n] = co_await asio::async_write(out, asio::buffer(frame.data(), frame.size()),
                                            asio::as_tuple(asio::use_awaitable));
  if (ec) co_return WriteMessageError::io(io_error(ec).message);
  if (n != frame.size()) co_return WriteMessageError::io(platform::Error::os(EIO).message);
  co_return json::Result<void, WriteMessageError>();
}

template <class Stream>
boost::asio::awaitable<json::Result<void, WriteMessageError>> write_message(Stream& out,
                                                                           const protocol::BridgeCommand& command) {
  auto frame = encode_command(command);
  if (!frame) co_return frame.take_error();
  co_return co_await write_frame(out, *frame);
}

}  // namespace tarmel::bridge::native_messaging

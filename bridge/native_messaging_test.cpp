/*
 * Tests the frame reader and writer. The Inbound helper feeds bytes into a pipe from a thread and
 * reads them back through a FrameReader. Each read goes through run, which drives one coroutine on
 * an io_context until it is done. The read tests cover message order, frames cut at awkward
 * boundaries, input that ends inside a frame, bodies that are not JSON, and the inclusive 64 MiB
 * cap. The write tests cover the inclusive 1 MiB cap, a round trip through a pipe, and the error
 * texts.
 */
#include "bridge/native_messaging.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <optional>
#include <thread>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "testing/chunked_stream.hpp"

namespace tarmel::bridge::native_messaging {
namespace {

namespace asio = boost::asio;
using asio::posix::stream_descriptor;

// A wrapper coroutine stores the task's result in an optional, so a result of any type comes back
// by value. The completion handler rethrows, so an exception in the task escapes io.run and fails
// the test.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  auto store = [&](asio::awaitable<T> t) -> asio::awaitable<void> { out.emplace(co_await std::move(t)); };
  asio::co_spawn(io, store(std::move(task)), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  // A context that ran out of work on an earlier call stays stopped until it is restarted, so the
  // same io_context can serve every read.
  io.restart();
  io.run();
  return std::move(*out);
}

// The host's side of a pipe: reads what the test wrote, from a thread so that
// writes of any size never block the test.
class Inbound {
 public:
  // The read end goes to the stream_descriptor that the reader wraps. The write end stays a raw
  // descriptor, written by feed's thread.
  Inbound() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    in_.emplace(io_, fds[0]);
    reader_.emplace(*in_);
    write_fd_ = fds[1];
  }
  // Joining first means the writer thread no longer uses write_fd_ when it is closed here.
  ~Inbound() {
    if (writer_.joinable()) writer_.join();
    close_writer();
  }
  // Writes the bytes, then closes the write end unless keep_open.
  void feed(std::string bytes, bool keep_open = false) {
    // The writer has its own thread because a pipe holds only so much. A 64 MiB frame written from
    // the test thread would block before read ever drained it.
    writer_ = std::thread([this, bytes = std::move(bytes), keep_open] {
      std::string_view rest = bytes;
      while (!rest.empty()) {
        const ssize_t n = ::write(write_fd_, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      // Closing the write end is what lets the reader see end of input. With keep_open, a reader
      // waiting for more bytes would wait instead.
      if (!keep_open) close_writer();
    });
  }
  ReadResult read() { return run(io_, reader_->message()); }

 private:
  void close_writer() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }
  asio::io_context io_;
  std::optional<stream_descriptor> in_;
  std::optional<FrameReader<stream_descriptor>> reader_;
  int write_fd_ = -1;
  std::thread writer_;
};

// A bare length with no body, for frames whose bodies are missing or cut short.
std::string prefix(std::uint32_t n) {
  std::string p(4, '\0');
  put_length(reinterpret_cast<unsigned char*>(p.data()), n);
  return p;
}

TEST(NativeMessagingRead, MessagesInOrderThenEndOfInput) {
  Inbound in;
  in.feed(frame_of("{\"type\":\"ping\",\"requestId\":\"p\"}") + frame_of("42") + frame_of(" [1, 2] "));
  auto a = in.read();
  ASSERT_TRUE(a.ok() && !a->end_of_input);
  // The compact output lists requestId before type, the reverse of the order they were sent in.
  EXPECT_EQ(json::to_compact(a->message), "{\"requestId\":\"p\",\"type\":\"ping\"}");
  // Any JSON value: judging it is the message reader's job.
  EXPECT_EQ(json::to_compact(in.read()->message), "42");
  EXPECT_EQ(json::to_compact(in.read()->message), "[1,2]");
  auto end = in.read();
  ASSERT_TRUE(end.ok());
  EXPECT_TRUE(end->end_of_input);
}

// However the input is cut into reads, the same frames come out whole and in order: a
// length split inside its four bytes, a body split at the edges of the reader's buffer
// (4 KiB at first, then 64 KiB), several frames in one read.
TEST(NativeMessagingRead, FramesComeWholeHoweverTheReadsCutThem) {
  // A JSON string of exactly n bytes including its quotes, so it parses to n - 2 characters; n
  // must be at least 2.
  const auto body = [](std::size_t n) { return "\"" + std::string(n - 2, 'x') + "\""; };
  struct Case {
    const char* name;
    std::vector<std::size_t> bodies;
    std::vector<std::size_t> pieces;
    std::size_t reads = 0;  // reads the frames take, when it matters
  } cases[] = {
      {"length split 1+3", {10}, {1, 3, 100}},
      {"length split 2+2", {10}, {2, 2, 100}},
      {"length split 3+1", {10, 12}, {3, 1, 100}},
      {"a byte at a time", {10, 3, 20}, {1}},
      {"two frames in one read", {10, 12}, {}, 1},
      {"a small frame behind a large one", {70000, 10}, {}},
      {"body cut at the first buffer's edge", {5000}, {4096, 4096}},
      {"body cut one past it", {5000}, {4097, 100}},
      {"body cut at 64 KiB", {70000}, {65536, 65536}},
      {"body cut one before 64 KiB", {70000}, {65535, 1, 65536}},
      {"a frame ending at 64 KiB, the next behind it", {65532, 10}, {65536, 14}},
      {"a length cut at 64 KiB", {65526, 10}, {65536, 14}},
  };
  for (const auto& c : cases) {
    std::string input;
    // Frames lie end to end. For example, a 65532-byte body makes a 65536-byte frame, so the next
    // frame's length starts exactly at 64 KiB.
    for (std::size_t n : c.bodies) input += frame_of(body(n));
    asio::io_context io;
    // Each case gets a fresh context, stream and reader, so a buffer grown in one case does not
    // carry over into the next.
    testing::ChunkedStream<asio::io_context::executor_type> stream(io.get_executor(), input, c.pieces);
    FrameReader reader(stream);
    for (std::size_t n : c.bodies) {
      auto m = run(io, reader.message());
      ASSERT_TRUE(m.ok()) << c.name << ": " << m.error().message;
      ASSERT_FALSE(m->end_of_input) << c.name;
      ASSERT_TRUE(m->message.is_string()) << c.name;
      EXPECT_EQ(m->message.as_string().size(), n - 2) << c.name;
    }
    // Bodies of 10 and 12 bytes make frames of 14 and 16 bytes, which fit in one 4 KiB buffer
    // fill. The reader must cut both out of that single read.
    if (c.reads > 0) {
      EXPECT_EQ(stream.reads(), c.reads) << c.name;
    }
    auto end = run(io, reader.message());
    ASSERT_TRUE(end.ok()) << c.name;
    EXPECT_TRUE(end->end_of_input) << c.name;
  }
}

TEST(NativeMessagingRead, EndInsideAFrameIsEndOfInput) {
  // Half a length, a 10-byte length followed by only 5 body bytes, and no bytes at all. All three
  // are end of input, not an error.
  for (std::string bytes : {std::string("\x05\x00", 2), prefix(10) + "{\"a\":", std::string()}) {
    Inbound in;
    in.feed(bytes);
    auto r = in.read();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->end_of_input);
  }
}

TEST(NativeMessagingRead, BodiesThatAreNotJsonAreErrors) {
  struct Case {
    std::string body, message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"garbage", "expected value at line 1 column 1"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
  };
  for (const auto& c : cases) {
    Inbound in;
    // An empty body still has a zero length in front of it, so the reader gets as far as
    // parse_body, and the JSON reader reports EOF there.
    in.feed(frame_of(c.body));
    auto r = in.read();
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(NativeMessagingRead, TheInboundCapIsInclusive) {
  {
    // Over the cap: the error comes at once, without waiting for a body that never comes.
    Inbound in;
    // 67108865 is one past kMaxInboundBytes. With keep_open, no body comes and the input never
    // ends, so read returns only if the length alone is refused.
    in.feed(prefix(67108865), /*keep_open=*/true);
    auto r = in.read();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "native message too large: 67108865 bytes");
  }
  {
    // The two quotes bring the 67108862-byte string to exactly kMaxInboundBytes.
    std::string body = "\"" + std::string(67108864 - 2, 'x') + "\"";
    Inbound in;
    in.feed(frame_of(body));
    auto r = in.read();
    ASSERT_TRUE(r.ok() && !r->end_of_input);
    EXPECT_EQ(r->message.as_string().size(), 67108862u);
  }
}

// A command whose compact JSON is exactly `size` bytes.
protocol::BridgeCommand command_of_size(std::size_t size) {
  protocol::BridgeCommand c{protocol::BridgeCommand::Command{"r", protocol::BrowserCommandName::ReadPage,
                                                             json::JsonValue::object()}};
  auto& params = std::get<protocol::BridgeCommand::Command>(c.kind).params;
  params.set("u", json::JsonValue(""));
  // The base size is measured with an empty string, then the string is padded by the difference.
  // Each unescaped x adds one byte, so size must be at least the base.
  const std::size_t base = json::to_compact(c).size();
  params.set("u", json::JsonValue(std::string(size - base, 'x')));
  EXPECT_EQ(json::to_compact(c).size(), size);
  return c;
}

TEST(NativeMessagingWrite, TheOutboundCapIsInclusive) {
  auto ok = encode_command(command_of_size(1048576));
  ASSERT_TRUE(ok.ok());
  // The frame is the 4-byte prefix plus the body, and the prefix reads back as the body's length.
  EXPECT_EQ(ok->size(), 4u + 1048576u);
  EXPECT_EQ(get_length(reinterpret_cast<const unsigned char*>(ok->data())), 1048576u);

  auto big = encode_command(command_of_size(1048577));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, WriteMessageError::Kind::TooLarge);
  EXPECT_EQ(big.error().actual, 1048577u);
  EXPECT_EQ(big.error().cap, 1048576u);
  EXPECT_EQ(big.error().display(), "payload too large: 1048577 bytes exceeds 1048576 byte cap");
}

TEST(NativeMessagingWrite, LengthCountsBytesAndFramesRoundTrip) {
  asio::io_context io;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  stream_descriptor out(io, fds[1]), in(io, fds[0]);
  // In UTF-8, é, € and 😀 take 2, 3 and 4 bytes. A length counted in characters would therefore
  // fall short of the bytes that follow.
  protocol::BridgeCommand pong{protocol::BridgeCommand::Pong{"é€😀", 7}};
  auto w = run(io, write_message(out, pong));
  ASSERT_TRUE(w.ok()) << w.error().display();
  out.close();
  FrameReader<stream_descriptor> reader(in);
  auto r = run(io, reader.message());
  ASSERT_TRUE(r.ok() && !r->end_of_input);
  EXPECT_EQ(json::to_compact(r->message), json::to_compact(json::to_value(pong)));

  // A closed reader: an I/O error, reported as "io: ...".
  int fds2[2];
  ASSERT_EQ(::pipe(fds2), 0);
  ::close(fds2[0]);
  ::signal(SIGPIPE, SIG_IGN);
  stream_descriptor dead(io, fds2[1]);
  auto failed = run(io, write_message(dead, pong));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "io: Broken pipe (os error 32)");
}

TEST(NativeMessagingWrite, ErrorTexts) {
  EXPECT_EQ((WriteMessageError{WriteMessageError::Kind::Serialize, 0, 0, "x"}.display()), "serialize: x");
  EXPECT_EQ((WriteMessageError{WriteMessageError::Kind::LengthOverflow, 0, 0, "y"}.display()), "length overflow: y");
}

}  // namespace
}  // namespace tarmel::bridge::native_messaging

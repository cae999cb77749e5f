/*
 * Tests forward_command against an extension side that reads the host's frames from a pipe. Each
 * test installs answer_, which delivers a result into the pending table under the frame's request
 * id, or is left empty so no reply arrives. forward() spawns the command and runs the io_context
 * one handler at a time until the response is set. Everything runs on this single thread, so
 * received_ and the table's size can be checked right after each step. The cases cover result
 * mapping, time-outs, duplicate ids, shutdown, the outbound size cap, a closed pipe, and a reply
 * that beats a passed deadline.
 */
#include "bridge/host/forward.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <functional>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace tarmel::bridge::host::forward {
namespace {

namespace asio = boost::asio;
using json::JsonValue;
using protocol::BridgeCommand;
using protocol::ExtensionMessage;
using protocol::LocalBridgeResponse;

// A nonzero pad adds a string field of that many x characters, which grows the encoded body by
// exactly pad bytes for the size-cap test.
BridgeCommand command(std::string id, std::size_t pad = 0) {
  JsonValue params = JsonValue::object();
  if (pad) params.set("u", JsonValue(std::string(pad, 'x')));
  return BridgeCommand{BridgeCommand::Command{std::move(id), protocol::BrowserCommandName::ListTabs, std::move(params)}};
}

// The given text is spliced after the requestId member, so an empty string gives a result with
// neither data nor error.
ExtensionMessage result(std::string id, std::string_view data_and_error) {
  auto v = json::parse(R"({"type":"result","requestId":")" + id + "\"" + std::string(data_and_error) + "}");
  return std::move(*json::from_value<ExtensionMessage>(std::move(*v)));
}

// The host's side of the extension channel over a pipe, with a stand-in extension that
// reads each command and answers as the test says (or not at all).
class BridgeForward : public ::testing::Test {
 protected:
  using Answer = std::function<void(const std::string& id, PendingRequests&)>;

  void SetUp() override {
    // Ignoring SIGPIPE turns a write to a pipe with no reader into an EPIPE error rather than a
    // killed process, which the closed-channel test relies on.
    platform::ignore_sigpipe();
    dir_ = *platform::create_unique_dir("/tmp", "fwd-test-");
    ::setenv("TARMEL_WEB_CONFIG_DIR", dir_.c_str(), 1);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    from_host_.emplace(io_, fds[0]);
    link_.pending = std::make_shared<PendingRequests>();
    // The writer gets the pipe's write end, and the extension coroutine reads from the read end.
    link_.writer = std::make_shared<NativeWriter>(io_.get_executor(), fds[1]);
    asio::co_spawn(io_, extension(), asio::detached);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  asio::awaitable<void> extension() {
    native_messaging::FrameReader frames(*from_host_);
    for (;;) {
      auto m = co_await frames.message();
      // The loop stops at end of input or at a read error. A command is recorded even when answer_
      // is empty.
      if (!m || m->end_of_input) co_return;
      received_.push_back(json::to_compact(m->message));
      const std::string id(m->message.find("requestId")->as_string());
      if (answer_) answer_(id, *link_.pending);
    }
  }

  LocalBridgeResponse forward(BridgeCommand c, std::uint64_t wait_ms) {
    std::optional<LocalBridgeResponse> out;
    asio::co_spawn(io_, [&]() -> asio::awaitable<void> { out = co_await forward_command(std::move(c), link_, wait_ms); },
                   asio::detached);
    while (!out) io_.run_one();
    return *out;
  }

  std::string dir_;
  asio::io_context io_;
  std::optional<asio::posix::stream_descriptor> from_host_;
  ExtensionLink link_;
  Answer answer_;
  std::vector<std::string> received_;
};

TEST_F(BridgeForward, RepliesBecomeResponses) {
  struct Case {
    const char* reply;
    const char* response;
  } cases[] = {
      {R"(,"data":{"a":1})", R"({"ok":true,"data":{"a":1},"error":null})"},
      {"", R"({"ok":true,"data":null,"error":null})"},
      {R"(,"data":1,"error":{"code":"TAB_LIST_FAILED","message":"m"})",
       R"({"ok":false,"data":null,"error":{"code":"TAB_LIST_FAILED","message":"m"}})"},
  };
  for (const auto& c : cases) {
    answer_ = [&](const std::string& id, PendingRequests& p) { p.take(id)->deliver(result(id, c.reply)); };
    EXPECT_EQ(json::to_compact(forward(command("r"), 5000)), c.response);
    // A size of zero shows that the answer took the slot, so no entry leaks between the cases,
    // even though all of them reuse id "r".
    EXPECT_EQ(link_.pending->size(), 0u);
  }
  EXPECT_EQ(received_.back(), R"({"command":"listTabs","params":{},"requestId":"r","type":"command"})");
}

TEST_F(BridgeForward, EndingsWithoutAReply) {
  // Time-out: the entry goes, the late reply finds nothing.
  auto r = forward(command("t"), 30);
  EXPECT_EQ(json::to_compact(r.error), R"({"code":"BROWSER_COMMAND_TIMEOUT"})");
  EXPECT_EQ(link_.pending->size(), 0u);
  EXPECT_EQ(link_.pending->take("t"), nullptr);

  // The same id sent again while the first waits: the first hears its reply was lost.
  std::optional<LocalBridgeResponse> first;
  asio::co_spawn(io_, [&]() -> asio::awaitable<void> { first = co_await forward_command(command("dup"), link_, 5000); },
                 asio::detached);
  while (received_.size() < 2) io_.run_one();
  answer_ = [](const std::string& id, PendingRequests& p) { p.take(id)->deliver(result(id, R"(,"data":2)")); };
  // Inserting the same id again closes the first slot, so the first caller gets
  // COMMAND_RESULT_UNKNOWN and the reply goes to the second.
  auto second = forward(command("dup"), 5000);
  while (!first) io_.run_one();
  EXPECT_EQ(json::to_compact(first->error),
            R"({"code":"COMMAND_RESULT_UNKNOWN","message":"extension port closed after the command was dispatched; result was lost"})");
  EXPECT_EQ(json::to_compact(second.data), "2");

  // The host stopping: waiters hear the same, and nothing more is sent.
  answer_ = nullptr;
  std::optional<LocalBridgeResponse> waiting;
  asio::co_spawn(io_, [&]() -> asio::awaitable<void> { waiting = co_await forward_command(command("w"), link_, 5000); },
                 asio::detached);
  while (received_.size() < 4) io_.run_one();
  link_.pending->close_all();
  while (!waiting) io_.run_one();
  EXPECT_EQ(waiting->error->code, protocol::BridgeErrorCode::CommandResultUnknown);
  // Once the table is closed, insert returns null, so "after" is never written and received_ stays
  // at four.
  EXPECT_EQ(forward(command("after"), 5000).error->code, protocol::BridgeErrorCode::ExtensionNotConnected);
  EXPECT_EQ(received_.size(), 4u);
}

TEST_F(BridgeForward, TheOutboundCapAndRefusedMessages) {
  answer_ = [](const std::string& id, PendingRequests& p) { p.take(id)->deliver(result(id, "")); };
  // base is the compact size with one pad character minus that one character, so a pad of 1048576
  // - base gives a body of exactly 1048576 bytes.
  const std::size_t base = json::to_compact(command("r", 1)).size() - 1;
  EXPECT_TRUE(forward(command("r", 1048576 - base), 5000).ok);
  ::testing::internal::CaptureStderr();
  auto big = forward(command("r", 1048577 - base), 5000);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tarmel native message write failed: payload too large: 1048577 bytes exceeds 1048576 byte cap\n");
  EXPECT_EQ(json::to_compact(big.error), R"({"code":"PAYLOAD_TOO_LARGE","actual":1048577,"max":1048576})");
  EXPECT_EQ(link_.pending->size(), 0u);
  // Only the accepted frame reached the extension; the oversized one failed while encoding and was
  // never written.
  EXPECT_EQ(received_.size(), 1u);

  // A pong is not a Command, so it is refused before any slot or write.
  auto pong = forward(BridgeCommand{BridgeCommand::Pong{"p", 1}}, 5000);
  EXPECT_EQ(pong.error->message, "local bridge can only forward browser commands");
}

TEST_F(BridgeForward, AClosedChannelIsANotConnectedExtension) {
  // With the read end closed and SIGPIPE ignored, the first write fails with EPIPE, and
  // forward_command maps that I/O error to not connected.
  from_host_->close();
  ::testing::internal::CaptureStderr();
  auto r = forward(command("x"), 5000);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tarmel native message write failed: io: Broken pipe (os error 32)\n");
  EXPECT_EQ(json::to_compact(r.error), R"({"code":"EXTENSION_NOT_CONNECTED"})");
  EXPECT_EQ(link_.pending->size(), 0u);
}

TEST(BridgeReplySlot, AReplyAlreadyThereBeatsAPassedDeadline) {
  asio::io_context io;
  auto slot = std::make_shared<ReplySlot>(io.get_executor());
  // The reply is delivered before the wait begins, and the deadline passes immediately, so only
  // the try_receive path can produce Message.
  slot->deliver(result("a", R"(,"data":1)"));
  std::optional<ReplySlot::Outcome> out;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await slot->wait(platform::MonotonicClock::now()); },
                 asio::detached);
  io.run();
  EXPECT_EQ(out->kind, ReplySlot::Outcome::Kind::Message);
}

}  // namespace
}  // namespace tarmel::bridge::host::forward

#pragma once

// Forwarding one command to the extension and waiting for its result. Two objects are
// shared by the host loop and every connection: the pending-request table (request id
// to a one-shot reply slot) and the writer of standard output. Each is serialized on
// its own and never held across a wait for the other.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/text_map.hpp"
#include "bridge/native_messaging.hpp"
#include "platform/time.hpp"
#include "protocol/extension.hpp"
#include "protocol/local.hpp"

namespace tarmel::bridge::host::forward {

namespace asio = boost::asio;

// Where one command's reply arrives: exactly one message at most, or closed.
class ReplySlot : public std::enable_shared_from_this<ReplySlot> {
 public:
  explicit ReplySlot(asio::any_io_executor ex) : channel_(ex, 1) {}

  // From the host loop; a slot whose waiter has gone drops the message.
  void deliver(protocol::ExtensionMessage message);
  // The waiter then sees a lost reply.
  void close();

  struct Outcome {
    enum class Kind : std::uint8_t { Message, Closed, TimedOut };
    Kind kind = Kind::TimedOut;
    protocol::ExtensionMessage message;
  };
  // Waits until the reply, the closing or the deadline, whichever comes first. A reply
  // already there is taken even when the deadline has passed. The slot must be held by
  // a shared_ptr, and waited on from one task.
  asio::awaitable<Outcome> wait(platform::MonotonicClock::time_point deadline);

 private:
  asio::experimental::concurrent_channel<void(boost::system::error_code, protocol::ExtensionMessage)> channel_;
  bool timed_out_ = false;  // on the waiter's executor
};

class PendingRequests {
 public:
  // A new slot under `id`; one already there under the same id is closed. Null once
  // the table was closed (the host is stopping), so nothing more is sent.
  std::shared_ptr<ReplySlot> insert(const std::string& id, asio::any_io_executor ex);
  // Takes the slot out of the table; null when there is none.
  std::shared_ptr<ReplySlot> take(std::string_view id);
  // Removes the entry only when it is still this slot.
  void remove(const std::string& id, const std::shared_ptr<ReplySlot>& slot);
  // Closes every slot and refuses later inserts.
  void close_all();
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  // Looked up by a view of the id as the result brings it, with no copy.
  base::TextMap<std::shared_ptr<ReplySlot>> slots_;
  bool closed_ = false;
};

using WriteResult = json::Result<void, native_messaging::WriteMessageError>;

// The one writer of standard output: one whole frame at a time, in the order asked
// for. After a write that failed part-way the channel is broken (the extension would
// misread every later frame), and every later write fails at once. Used from the
// executor's one thread.
class NativeWriter : public std::enable_shared_from_this<NativeWriter> {
 public:
  NativeWriter(asio::any_io_executor ex, int fd);

  // Waits as long as it takes: for the host loop's pongs, which only a stop ends.
  asio::awaitable<WriteResult> write(const protocol::BridgeCommand& command);
  // Waits at most until `deadline`; unset when it came first. A frame not yet begun
  // is then dropped, and one begun is finished behind the caller's back, so the
  // extension never sees a cut frame.
  asio::awaitable<std::optional<WriteResult>> write_by(const protocol::BridgeCommand& command,
                                                       platform::MonotonicClock::time_point deadline);
  // Later and waiting writes fail, and a frame on its way is abandoned.
  void close();

 private:
  struct Job;
  asio::awaitable<std::optional<WriteResult>> write_frame(std::string frame,
                                                          platform::MonotonicClock::time_point deadline);
  asio::awaitable<void> pump(std::shared_ptr<NativeWriter> self);

  asio::any_io_executor ex_;
  asio::posix::stream_descriptor out_;
  std::deque<std::shared_ptr<Job>> queue_;  // the front is being written
  bool pumping_ = false;
  bool broken_ = false;
  bool closed_ = false;
  bool direct_ = false;  // the descriptor does not block: try a write before waiting
};

// The two shared objects, as every task holds them.
struct ExtensionLink {
  std::shared_ptr<PendingRequests> pending;
  std::shared_ptr<NativeWriter> writer;
};

// Sends one "command" message and waits for the result with the same request id, all
// within `wait_ms` from the call (writing the command included: an extension that
// stops reading must not hold the caller). Every ending becomes one response.
asio::awaitable<protocol::LocalBridgeResponse> forward_command(protocol::BridgeCommand command,
                                                               const ExtensionLink& link, std::uint64_t wait_ms);

// "status", "read", ... the request's `type`.
std::string_view local_request_kind(const protocol::LocalBridgeRequest& request);

}  // namespace tarmel::bridge::host::forward

/*
 * Sends browser commands to the extension over a native-messaging pipe and matches each reply to
 * its caller by request id. forward_command first inserts a ReplySlot into PendingRequests under
 * the id, then writes the frame through NativeWriter, then waits on the slot. The host loop takes
 * the slot by id and delivers the extension's result into it. NativeWriter keeps frames whole and
 * in order: it writes straight to a non-blocking descriptor when nothing is queued, and otherwise
 * queues a Job for a single pump coroutine. The write and the reply wait share one deadline
 * computed from wait_ms.
 */
#include "bridge/host/forward.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdio>
#include <tuple>

#include "bridge/host/logging.hpp"
#include "json/record.hpp"

namespace tarmel::bridge::host::forward {

namespace {

using boost::system::error_code;
using json::JsonValue;
using protocol::BridgeError;
using protocol::BridgeErrorCode;
using protocol::LocalBridgeResponse;
namespace nm = native_messaging;

// With as_tuple, awaited operations hand back their error_code instead of throwing, so
// cancellation, closing and time-outs are read as values.
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

LocalBridgeResponse failure(BridgeError e) { return LocalBridgeResponse{false, std::nullopt, std::move(e)}; }

}  // namespace

// ---------------------------------------------------------------- ReplySlot

void ReplySlot::deliver(protocol::ExtensionMessage message) { (void)channel_.try_send(error_code{}, std::move(message)); }

// Closing completes a pending or later receive with an error, which wait reports as Closed unless
// its timer had already fired.
void ReplySlot::close() { channel_.close(); }

asio::awaitable<ReplySlot::Outcome> ReplySlot::wait(platform::MonotonicClock::time_point deadline) {
  Outcome out;
  // A message already delivered is taken without arming any timer, so it wins even over a deadline
  // that has already passed.
  bool taken = false;
  (void)channel_.try_receive([&](error_code ec, protocol::ExtensionMessage m) {
    taken = true;
    out.kind = ec ? Outcome::Kind::Closed : Outcome::Kind::Message;
    out.message = std::move(m);
  });
  if (taken) co_return out;
  // The timer runs on the waiter's executor and holds the slot, so it may outlive the wait.
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  // The max time point means no deadline, so no timer is armed and only a reply or a close ends
  // the wait.
  if (deadline != platform::MonotonicClock::time_point::max()) {
    timer.async_wait([self = shared_from_this()](error_code ec) {
      // An error code here means the timer was cancelled after the receive completed, so the slot
      // must not be marked as timed out.
      if (ec) return;
      // The flag is set before the cancel, so the receive's error is read as TimedOut rather than
      // Closed.
      self->timed_out_ = true;
      self->channel_.cancel();
    });
  }
  auto [ec, m] = co_await channel_.async_receive(as_tuple_awaitable);
  timer.cancel();
  out.kind = !ec ? Outcome::Kind::Message : timed_out_ ? Outcome::Kind::TimedOut : Outcome::Kind::Closed;
  out.message = std::move(m);
  co_return out;
}

// ---------------------------------------------------------------- PendingRequests

std::shared_ptr<ReplySlot> PendingRequests::insert(const std::string& id, asio::any_io_executor ex) {
  // The slot is allocated before the lock is taken, which keeps the allocation out of the critical
  // section.
  auto slot = std::make_shared<ReplySlot>(ex);
  std::shared_ptr<ReplySlot> replaced;
  {
    std::lock_guard lock(mu_);
    if (closed_) return nullptr;
    auto [it, fresh] = slots_.try_emplace(id, slot);
    // A duplicate id replaces the older slot rather than keeping it, so the newest sender receives
    // the reply.
    if (!fresh) replaced = std::exchange(it->second, slot);
  }
  // The replaced slot is closed outside the mutex; its waiter sees Closed and reports the result
  // as unknown.
  if (replaced) replaced->close();
  return slot;
}

// Removing the entry on take means a second result carrying the same id finds nothing to deliver
// to.
std::shared_ptr<ReplySlot> PendingRequests::take(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = slots_.find(id);
  if (it == slots_.end()) return nullptr;
  auto slot = std::move(it->second);
  slots_.erase(it);
  return slot;
}

// Comparing the slot keeps a waiter that timed out from erasing a newer slot that was inserted
// under the same id.
void PendingRequests::remove(const std::string& id, const std::shared_ptr<ReplySlot>& slot) {
  std::lock_guard lock(mu_);
  auto it = slots_.find(id);
  if (it != slots_.end() && it->second == slot) slots_.erase(it);
}

// The map is swapped out under the lock and the slots are closed after it is released. Because
// closed_ is set, later inserts return null, which forward_command reports as
// ExtensionNotConnected.
void PendingRequests::close_all() {
  decltype(slots_) slots;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    slots.swap(slots_);
  }
  for (auto& [id, slot] : slots) slot->close();
}

std::size_t PendingRequests::size() const {
  std::lock_guard lock(mu_);
  return slots_.size();
}

// ---------------------------------------------------------------- NativeWriter

struct NativeWriter::Job {
  Job(asio::any_io_executor ex, std::string f, std::size_t d)
      : frame(std::move(f)), done(d), wake(ex, platform::MonotonicClock::time_point::max()) {}
  std::string frame;
  std::size_t done;         // bytes out
  bool begun = false;       // bytes are out, or the pump has it: it must go whole
  bool abandoned = false;   // its caller gave up before it began
  bool finished = false;
  WriteResult result;
  asio::steady_timer wake;  // cancelled when finished
};

namespace {

nm::WriteMessageError channel_closed() { return nm::WriteMessageError::io("the extension channel is closed"); }
nm::WriteMessageError written_in_part() {
  return nm::WriteMessageError::io("an earlier message was written only in part");
}

}  // namespace

// A negative fd, or one that fails to assign, leaves out_ unopened. Every write_frame call then
// fails with EBADF.
NativeWriter::NativeWriter(asio::any_io_executor ex, int fd) : ex_(ex), out_(ex) {
  error_code ec;
  if (fd >= 0) out_.assign(fd, ec);
  if (ec) {
    ::close(fd);
    return;
  }
  // A frame the pipe takes at once is written straight away, with no trip through the
  // event loop; that needs a write that never blocks.
  if (out_.is_open()) {
    // direct_ is set only when non-blocking mode took effect, so the inline ::write can never
    // stall the executor's thread.
    out_.non_blocking(true, ec);
    direct_ = !ec;
  }
}

asio::awaitable<WriteResult> NativeWriter::write(const protocol::BridgeCommand& command) {
  // The deadline is max, so the wake timer only ends when the job finishes; an unset result is
  // still mapped to the closed-channel error.
  auto written = co_await write_by(command, platform::MonotonicClock::time_point::max());
  co_return written ? std::move(*written) : WriteResult(channel_closed());
}

asio::awaitable<std::optional<WriteResult>> NativeWriter::write_by(const protocol::BridgeCommand& command,
                                                                   platform::MonotonicClock::time_point deadline) {
  // An encoding failure, such as a frame over the cap or a body that cannot be serialized, returns
  // before anything is queued or written.
  auto frame = nm::encode_command(command);
  if (!frame) co_return WriteResult(frame.take_error());
  co_return co_await write_frame(std::move(*frame), deadline);
}

asio::awaitable<std::optional<WriteResult>> NativeWriter::write_frame(std::string frame,
                                                                      platform::MonotonicClock::time_point deadline) {
  // Checked in this order: close first, then a broken channel, then a missing descriptor, so a
  // closed writer always reports itself as closed.
  if (closed_) co_return WriteResult(channel_closed());
  if (broken_) co_return WriteResult(written_in_part());
  if (!out_.is_open()) co_return WriteResult(nm::WriteMessageError::io(platform::Error::os(EBADF).message));
  std::size_t done = 0;
  // The direct write is tried only when the queue is empty; otherwise this frame would overtake
  // frames that are already waiting.
  if (direct_ && queue_.empty()) {
    while (done < frame.size()) {
      const ssize_t n = ::write(out_.native_handle(), frame.data() + done, frame.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        // A failure before any byte went out leaves the channel usable, while bytes already out
        // mean a cut frame, so every later write must fail.
        broken_ = done > 0;
        co_return WriteResult(nm::WriteMessageError::io(platform::Error::os(errno).message));
      } else {
        // A return of zero, EAGAIN or EWOULDBLOCK ends the inline attempt. The Job starts at
        // offset done, so the pump sends only the rest.
        break;  // the pipe is full: the rest goes as it drains
      }
    }
    if (done == frame.size()) co_return WriteResult();
  }
  // The Job's wake timer runs on the caller's executor, so the caller can await it.
  auto job = std::make_shared<Job>(co_await asio::this_coro::executor, std::move(frame), done);
  // A partly written frame is marked as begun, so a caller who gives up cannot abandon it and cut
  // the frame.
  job->begun = done > 0;
  queue_.push_back(job);
  // Only one pump runs at a time. It holds the writer through shared_from_this until the queue is
  // empty.
  if (!pumping_) {
    pumping_ = true;
    asio::co_spawn(ex_, pump(shared_from_this()), asio::detached);
  }
  if (!job->finished) {
    // Either the deadline expires or the pump cancels the timer on finishing; finished then tells
    // which of the two happened.
    job->wake.expires_at(deadline);
    co_await job->wake.async_wait(as_tuple_awaitable);
  }
  if (job->finished) co_return std::move(job->result);
  // Only a job that has not begun is dropped, and the pump later skips it. A begun job is still
  // written in full.
  if (!job->begun) job->abandoned = true;
  co_return std::nullopt;
}

// Writes the queued frames one after the other, each whole, whether or not its caller
// still waits.
asio::awaitable<void> NativeWriter::pump(std::shared_ptr<NativeWriter> self) {
  (void)self;  // kept alive while frames are on their way
  while (!queue_.empty()) {
    auto job = queue_.front();
    if (job->abandoned) {
      queue_.pop_front();
      continue;
    }
    // Marked before the write is awaited, so a caller that times out during the write leaves the
    // job in place.
    job->begun = true;
    // Once the writer is closed or broken, queued jobs fail without writing, which keeps any later
    // frame off a cut stream.
    if (closed_) {
      job->result = channel_closed();
    } else if (broken_) {
      job->result = written_in_part();
    } else {
      auto [ec, n] = co_await asio::async_write(
          out_, asio::buffer(job->frame.data() + job->done, job->frame.size() - job->done), as_tuple_awaitable);
      job->done += n;
      if (ec) {
        // Only bytes of this frame already being out make the channel broken; an error before any
        // byte leaves it usable.
        broken_ = job->done > 0;
        // close() cancels out_, so an async_write that ends because of it is reported as the
        // closed channel rather than as an I/O error.
        job->result = closed_ ? channel_closed() : nm::WriteMessageError::io(io_error(ec).message);
      }
    }
    job->finished = true;
    job->wake.cancel();
    queue_.pop_front();
  }
  // Cleared only when the queue is empty, so the next write_frame that must queue spawns a fresh
  // pump.
  pumping_ = false;
}

void NativeWriter::close() {
  closed_ = true;
  error_code ignored;
  // Cancelling completes an in-flight async_write with an error, which the pump then reports
  // through channel_closed.
  out_.cancel(ignored);
}

// ---------------------------------------------------------------- forwarding

std::string_view local_request_kind(const protocol::LocalBridgeRequest& request) { return request.type(); }

namespace {

// Logs the request id and its wait, then gives the BrowserCommandTimeout error with no message.
LocalBridgeResponse timed_out(const std::string& id, std::uint64_t wait_ms) {
  JsonValue timeout = logging::event("browser_command.timeout");
  timeout.set("requestId", JsonValue(id));
  timeout.set("timeoutMs", JsonValue(wait_ms));
  logging::log_bridge_event(std::move(timeout));
  return failure(BridgeError::of(BridgeErrorCode::BrowserCommandTimeout));
}

}  // namespace

asio::awaitable<LocalBridgeResponse> forward_command(protocol::BridgeCommand command, const ExtensionLink& link,
                                                     std::uint64_t wait_ms) {
  // Only the Command alternative can be forwarded; a Pong, for example, is refused before anything
  // is inserted or sent.
  auto* c = std::get_if<protocol::BridgeCommand::Command>(&command.kind);
  if (c == nullptr) co_return failure(BridgeError::invalid_request("local bridge can only forward browser commands"));
  const std::string id = c->request_id;
  // Counted from the request's arrival: however long an extension that stops reading
  // keeps the write waiting, it is part of the same wait.
  const auto deadline = platform::deadline_after(wait_ms);

  JsonValue sent = logging::event("browser_command.sent");
  sent.set("requestId", JsonValue(id));
  sent.set("command", json::to_value(c->command));
  logging::log_bridge_event(std::move(sent));

  // In the table before the first byte goes out, so a fast reply always finds it.
  auto slot = link.pending->insert(id, co_await asio::this_coro::executor);
  // A null slot means close_all already ran, so nothing is written.
  if (!slot) co_return failure(BridgeError::of(BridgeErrorCode::ExtensionNotConnected));

  // An unset result means the deadline came before the frame finished. This is reported as the
  // same time-out as a late reply.
  auto written = co_await link.writer->write_by(command, deadline);
  if (!written) {
    // Removing by slot leaves any newer slot under the same id in place.
    link.pending->remove(id, slot);
    co_return timed_out(id, wait_ms);
  }
  if (!*written) {
    link.pending->remove(id, slot);
    const auto& e = written->error();
    logging::write_stderr_line("tarmel native message write failed: " + e.display());
    using K = nm::WriteMessageError::Kind;
    // The error carries the byte counts; for example, a 1048577-byte body against a 1048576-byte
    // cap becomes PAYLOAD_TOO_LARGE with both numbers.
    if (e.kind == K::TooLarge) {
      JsonValue too_large = logging::event("browser_command.payload_too_large");
      too_large.set("requestId", JsonValue(id));
      too_large.set("actualBytes", JsonValue(e.actual));
      too_large.set("maxBytes", JsonValue(e.cap));
      logging::log_bridge_event(std::move(too_large));
      co_return failure(BridgeError::payload_too_large(e.actual, e.cap));
    }
    // A body that could not be made is our fault, not a lost extension.
    if (e.kind == K::Serialize) co_return failure(BridgeError::internal(e.display()));
    // Any remaining I/O failure, such as a broken pipe or a closed channel, means the extension
    // cannot be reached.
    co_return failure(BridgeError::of(BridgeErrorCode::ExtensionNotConnected));
  }

  auto outcome = co_await slot->wait(deadline);
  using O = ReplySlot::Outcome::Kind;
  if (outcome.kind == O::TimedOut) {
    // With the entry gone, a late result for this id finds no slot and is dropped.
    link.pending->remove(id, slot);
    co_return timed_out(id, wait_ms);
  }
  // A closed slot has already left the table, through replacement by a newer insert or through
  // close_all, so there is nothing to remove.
  if (outcome.kind == O::Closed) {
    JsonValue unknown = logging::event("browser_command.result_unknown");
    unknown.set("requestId", JsonValue(id));
    logging::log_bridge_event(std::move(unknown));
    co_return failure(BridgeError::with_message(
        BridgeErrorCode::CommandResultUnknown, "extension port closed after the command was dispatched; result was lost"));
  }
  auto* result = std::get_if<protocol::ExtensionMessage::Result>(&outcome.message.kind);
  if (result == nullptr) co_return failure(BridgeError::internal("received non-result message for pending request"));
  if (result->error) co_return failure(std::move(*result->error));
  // A result without data becomes a default JsonValue, which is written as null.
  co_return LocalBridgeResponse{true, result->data ? std::move(*result->data) : JsonValue(), std::nullopt};
}

}  // namespace tarmel::bridge::host::forward

// scripted_extension: stands in for the browser and its extension. It starts a
// bridge host the way a browser does (the caller origin as its argument, three
// pipes, its own configuration directory and home), speaks native messaging with it
// and answers its commands from a script. See README.md beside this file.

#include <signal.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/native_messaging.hpp"
#include "bridge/paths.hpp"
#include "bridge/registry.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "testing/scripted_extension/script.hpp"

// The POSIX process environment, walked in main to build the host's environment.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace nm = tarmel::bridge::native_messaging;
using tarmel::platform::Child;
using tarmel::testing::script::Action;
using tarmel::testing::script::Instruction;
using asio::awaitable;
using asio::use_awaitable;
using asio::posix::stream_descriptor;

// A completion token that returns the error code (and byte count) as a tuple instead of throwing.
// Each coroutine below therefore checks ec itself and ends its loop on end of stream or
// cancellation.
constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);

// Printed to standard output for --help and to standard error after any argument error.
const char* const kUsage =
    "usage: scripted_extension [--host PATH] [--origin TEXT | --no-origin] [--config-dir DIR] [--home DIR]\n"
    "                          [--script FILE] [--quiet-frames] [-- HOST-ARG...]\n";

// Each report line goes out in one fwrite and is flushed at once, so a parent reading this
// program's output line by line sees each event as it happens. These lines ("frame", "stderr",
// "exited", "registered", "mark", "error" and so on) are the only way results reach the caller.
void emit(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Filled in by main. The Extension keeps a reference to it, so it has to outlive io.run(). An
// unset origin means the host gets no origin argument.
struct Options {
  std::string host;
  std::optional<std::string> origin = "chrome-extension://" + std::string(tarmel::bridge::paths::kChromeExtensionId) + "/";
  std::string config_dir;
  std::string home;
  std::vector<std::string> script;
  bool quiet_frames = false;
  std::vector<std::string> host_args;
};

class Extension {
 public:
  // Takes over the child's three pipe ends as asio descriptors. Standard input is duplicated
  // rather than adopted, so closing control_ leaves descriptor 0 itself alone. Both timers expire
  // at the far future, so they complete only when cancelled: they act as wake-up signals, not
  // clocks.
  Extension(asio::io_context& io, Child child, const Options& options)
      : io_(io),
        options_(options),
        child_(std::move(child)),
        host_in_(io, child_.take_stdin()),
        host_out_(io, child_.take_stdout()),
        host_err_(io, child_.take_stderr()),
        control_(io, ::dup(0)),
        exit_timer_(io, asio::steady_timer::time_point::max()),
        reading_resumed_(io, asio::steady_timer::time_point::max()) {
    // Small writes go straight out when nothing waits before them (enqueue), which needs
    // a write that never blocks.
    boost::system::error_code ec;
    // If the pipe cannot be made non-blocking, direct_writes_ stays false and every write takes
    // the queued asynchronous path.
    host_in_.non_blocking(true, ec);
    direct_writes_ = !ec;
  }

  // Three coroutines share one io_context thread: the frame reader, the stderr reader and the
  // script runner. They share members without locks because asio runs them all on the thread that
  // calls io.run(). The run ends only when finish_if_ended stops the context.
  void start() {
    asio::co_spawn(io_, read_frames(), asio::detached);
    asio::co_spawn(io_, read_stderr(), asio::detached);
    asio::co_spawn(io_, run(), asio::detached);
  }

 private:
  // ---------------------------------------------------------------- writing to the host

  // Writes go out one after the other, in the order they were asked for; an unset
  // entry closes the host's standard input after what came before it.
  void enqueue(std::optional<std::string> bytes, std::shared_ptr<const std::string> shared = nullptr) {
    // A shared body has to go through drain, so that both buffers leave in one async_write; it
    // never takes the direct path.
    if (shared) {
      // Bytes followed by a shared part (a prepared large body): always queued.
      queue_.push_back(Outgoing{std::move(*bytes), std::move(shared)});
      if (!writing_) {
        writing_ = true;
        asio::co_spawn(io_, drain(), asio::detached);
      }
      return;
    }
    // The direct path is taken only while no drain is running, so these bytes cannot get ahead of
    // anything queued earlier. Example: a 20-byte ping frame with the queue idle is written at
    // once, while a 100 KiB frame is over kDirectWriteBytes and is queued whole.
    if (bytes && !writing_ && direct_writes_ && bytes->size() <= kDirectWriteBytes && host_in_.is_open()) {
      std::size_t done = 0;
      while (done < bytes->size()) {
        const ssize_t n = ::write(host_in_.native_handle(), bytes->data() + done, bytes->size() - done);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          // On a non-blocking pipe a full buffer shows as a negative return. Bytes already written
          // are kept, and only the remainder is queued.
          break;  // the pipe is full (or failing): the rest goes the usual way
        }
      }
      if (done == bytes->size()) return;
      bytes->erase(0, done);
    }
    // nullopt is the close marker. It is queued like any other write, so the close happens only
    // after everything queued before it.
    queue_.push_back(bytes ? std::optional<Outgoing>(Outgoing{std::move(*bytes), nullptr}) : std::nullopt);
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(io_, drain(), asio::detached);
    }
  }

  // Takes entries in order until the queue is empty. enqueue may push while this coroutine waits
  // in async_write, so the loop checks the queue again, and writing_ stays true until the queue is
  // empty, which keeps a second drain from starting.
  awaitable<void> drain() {
    while (!queue_.empty()) {
      auto next = std::move(queue_.front());
      queue_.pop_front();
      if (!next) {
        boost::system::error_code ignored;
        host_in_.close(ignored);
        continue;
      }
      // Once the close marker has run the descriptor is closed, and any later writes are dropped
      // without a report.
      if (!host_in_.is_open()) continue;
      std::array<asio::const_buffer, 2> pieces{asio::buffer(next->bytes),
                                               next->shared ? asio::buffer(*next->shared) : asio::const_buffer()};
      auto [ec, n] = co_await asio::async_write(host_in_, pieces, tuple_awaitable);
      (void)n;
      // A failed write, such as one after the host closed its input, is reported but does not stop
      // the queue; later entries are still tried.
      if (ec) emit("error write to host failed: " + ec.message());
    }
    writing_ = false;
  }

  void send_frame(std::string_view body) { enqueue(nm::frame_of(body)); }

  // ---------------------------------------------------------------- commands

  void answer(const Action& action, const std::string& id, const std::string& command) {
    using K = Action::Kind;
    // Turns an Action into zero, one or two result frames for request id. command is the whole
    // command frame, which Echo sends back as data. Wrapper kinds call this again with their inner
    // action.
    switch (action.kind) {
      case K::Never: return;
      case K::Late: {
        // The timer is held by a shared_ptr copied into its own handler, so it stays alive until
        // it fires without being stored anywhere. Later commands are answered while it waits, and
        // a cancelled wait skips the answer.
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(action.number));
        auto inner = action.inner;
        timer->async_wait([this, timer, inner, id, command](boost::system::error_code ec) {
          if (!ec) answer(*inner, id, command);
        });
        return;
      }
      case K::Twice:
        // Two identical results for the same id, one after the other.
        answer(*action.inner, id, command);
        answer(*action.inner, id, command);
        return;
      // Example: id "r7" becomes "unknown-r7", so the host gets a result for an id it never sent.
      case K::UnknownId: answer(*action.inner, "unknown-" + id, command); return;
      default: {
        // Built behind room for its prefix: the body is never copied into a frame.
        std::string frame(nm::kPrefixBytes, '\0');
        // For a prepared data-bytes body only the JSON start is built here. The length in the
        // prefix counts that start plus the shared tail that follows as the second buffer.
        // Example: a 50-byte start and a 1000003-byte tail give a prefix of 1000053.
        if (action.kind == K::DataBytes && action.shared_end) {
          tarmel::testing::script::append_data_bytes_start(frame, id);
          nm::put_length(reinterpret_cast<unsigned char*>(frame.data()),
                         static_cast<std::uint32_t>(frame.size() - nm::kPrefixBytes + action.shared_end->size()));
          enqueue(std::move(frame), action.shared_end);
          return;
        }
        tarmel::testing::script::append_result_body(frame, id, action, command);
        // Overwrites the space reserved above with the body length, which leaves out the prefix
        // itself.
        nm::put_length(reinterpret_cast<unsigned char*>(frame.data()),
                       static_cast<std::uint32_t>(frame.size() - nm::kPrefixBytes));
        enqueue(std::move(frame));
      }
    }
  }

  // Handles one frame from the host; frames that are not commands get no answer. Rules are looked
  // up in this order: a once rule for this command, a once rule for "*", an on rule for this
  // command, an on rule for "*". The first one found wins.
  void on_command(const std::string& body) {
    auto value = tarmel::json::parse(body);
    if (!value) {
      emit("error the host sent a frame that does not read: " + value.error().display());
      return;
    }
    const auto* type = value->find("type");
    if (type == nullptr || !type->is_string() || type->as_string() != "command") return;
    const auto* id = value->find("requestId");
    const auto* name = value->find("command");
    if (id == nullptr || !id->is_string() || name == nullptr || !name->is_string()) {
      emit("error a command without requestId or command: " + body);
      return;
    }
    const std::string command_name(name->as_string());
    Action chosen;  // echo unless a rule says otherwise
    bool found = false;
    for (const std::string& key : {command_name, std::string("*")}) {
      if (found) break;
      // once rules are used first-in first-out. An emptied deque stays in the map but counts as no
      // rule.
      if (auto it = once_.find(key); it != once_.end() && !it->second.empty()) {
        chosen = std::move(it->second.front());
        it->second.pop_front();
        found = true;
      }
    }
    for (const std::string& key : {command_name, std::string("*")}) {
      if (found) break;
      if (auto it = on_.find(key); it != on_.end()) {
        // on rules are copied, never used up, so one answers every matching command until a later
        // on line replaces it.
        chosen = it->second;
        found = true;
      }
    }
    answer(chosen, std::string(id->as_string()), body);
  }

  // ---------------------------------------------------------------- reading from the host

  // Frames are cut out of what one read brings, so a small frame costs one read.
  awaitable<void> read_frames() {
    // Example: a prefix announcing 10 bytes gives want = 14. Once 14 bytes are held, the body is
    // bytes 4 to 13 and start moves on by 14. The loop then tries the next frame in the same read
    // before reading again.
    std::string buf(kReadBytes, '\0');
    std::size_t start = 0, end = 0;  // the bytes read and not yet taken
    for (;;) {
      const std::size_t have = end - start;
      std::size_t want = nm::kPrefixBytes;
      // The length is read only once the whole prefix is held; until then want stays at the prefix
      // size.
      if (have >= nm::kPrefixBytes)
        want += nm::get_length(reinterpret_cast<const unsigned char*>(buf.data() + start));
      if (have >= want) {
        const std::string body = buf.substr(start + nm::kPrefixBytes, want - nm::kPrefixBytes);
        start += want;
        if (!options_.quiet_frames) emit("frame " + body);
        on_command(body);
        continue;
      }
      // Unused bytes move to the front, so the next read appends after them.
      std::memmove(buf.data(), buf.data() + start, have);
      start = 0;
      end = have;
      // A frame larger than the buffer grows it to exactly that frame's size. Afterwards the
      // buffer goes back to kReadBytes, so one large frame does not keep its memory.
      if (buf.size() < want) {
        buf.resize(want);
      } else if (buf.size() > kReadBytes && want <= kReadBytes) {
        buf.resize(kReadBytes);
        buf.shrink_to_fit();
      }
      // An extension that stops reading its port: the host's writes fill the pipe.
      while (!reading_) co_await reading_resumed_.async_wait(tuple_awaitable);
      auto [ec, n] = co_await host_out_.async_read_some(asio::buffer(buf.data() + end, buf.size() - end),
                                                        tuple_awaitable);
      // Bytes that arrived together with an error are counted before the error is looked at.
      end += n;
      if (ec) {
        // Leftover bytes shorter than a prefix end the stream quietly; a full prefix or more means
        // a frame was cut off.
        if (end - start >= nm::kPrefixBytes) emit("error the host's output ended inside a frame");
        break;
      }
    }
    stdout_done_ = true;
    finish_if_ended();
  }

  // Passes the host's standard error on line by line, without the newline; n counts the newline,
  // hence n - 1.
  awaitable<void> read_stderr() {
    asio::streambuf buf;
    for (;;) {
      auto [ec, n] = co_await asio::async_read_until(host_err_, buf, '\n', tuple_awaitable);
      if (ec) break;
      std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n - 1);
      buf.consume(n);
      emit("stderr " + line);
    }
    // A last line without a trailing newline is still reported.
    if (buf.size() > 0) emit("stderr " + std::string(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data())));
    stderr_done_ = true;
    // The host is ending: what it wrote is read after all, so its end is seen.
    reading_ = true;
    reading_resumed_.cancel();
    finish_if_ended();
  }

  // Does its work only when called by whichever reader ends second. It gives the host ten seconds
  // to exit, and otherwise kills it and says so. It then wakes any wait-exit and stops the
  // io_context, which makes io.run() in main return.
  void finish_if_ended() {
    if (!stdout_done_ || !stderr_done_) return;
    // The host closed both streams: it is ending, if it has not already.
    auto status = child_.wait_for(std::chrono::seconds(10));
    // The kill path is taken when the wait fails or the host has not exited within the ten
    // seconds.
    if (status && status->has_value()) {
      emit("exited " + (*status)->text());
    } else {
      (void)child_.kill(SIGKILL);
      auto killed = child_.wait();
      emit("exited " + (killed ? killed->text() : std::string("unknown")) + " (killed: it kept running)");
    }
    exited_ = true;
    exit_timer_.cancel();
    io_.stop();
  }

  // ---------------------------------------------------------------- the script

  awaitable<void> run() {
    // Each script line runs to the end before the next one starts, so sleep, ready (which waits
    // for registration) and wait-exit hold back every later line. Only after the script does this
    // read the control input, which is this program's standard input.
    for (const auto& line : options_.script) co_await execute_line(line);
    asio::streambuf buf;
    for (;;) {
      auto [ec, n] = co_await asio::async_read_until(control_, buf, '\n', tuple_awaitable);
      // At the end of the control input, a last line without a newline is still run.
      if (ec) {
        if (buf.size() > 0) {
          const std::string last(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
          co_await execute_line(last);
        }
        break;
      }
      std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n - 1);
      buf.consume(n);
      co_await execute_line(line);
    }
    // The end of the control input closes the host's standard input.
    enqueue(std::nullopt);
  }

  // A blank or comment line does nothing. A bad line is reported and skipped, and the lines after
  // it still run.
  awaitable<void> execute_line(const std::string& line) {
    auto parsed = tarmel::testing::script::parse_line(line);
    if (parsed.error) {
      emit("error " + parsed.error->message);
      co_return;
    }
    if (parsed.instruction) co_await execute(*parsed.instruction);
  }

  awaitable<void> execute(const Instruction& in) {
    using V = Instruction::Verb;
    switch (in.verb) {
      case V::Ready: {
        // Built by hand, with write_string escaping each text. Example: ready dev-1 9.9.9 chrome
        // gives
        // {"type":"extensionReady","deviceId":"dev-1","extensionVersion":"9.9.9","browser":"chrome"}.
        std::string body = "{\"type\":\"extensionReady\",\"deviceId\":";
        tarmel::json::write_string(body, in.device_id);
        body += ",\"extensionVersion\":";
        tarmel::json::write_string(body, in.version);
        if (in.browser) {
          body += ",\"browser\":";
          tarmel::json::write_string(body, *in.browser);
        }
        body += "}";
        send_frame(body);
        // The script waits here until the host's registry entry appears or the host exits, so the
        // lines after it see a registered host.
        co_await await_registration();
        break;
      }
      case V::Ping: {
        std::string body = "{\"type\":\"ping\",\"requestId\":";
        tarmel::json::write_string(body, in.text);
        // The timestamp is always 1; only the request id comes from the line.
        body += ",\"tsMs\":1}";
        send_frame(body);
        break;
      }
      case V::Send: send_frame(in.text); break;
      // Only a length prefix goes out. No body follows unless later lines send the bytes.
      case V::SendLength: {
        std::string prefix(nm::kPrefixBytes, '\0');
        nm::put_length(reinterpret_cast<unsigned char*>(prefix.data()), static_cast<std::uint32_t>(in.number));
        enqueue(prefix);
        break;
      }
      // Raw bytes with no prefix, used to write broken or partial frames.
      case V::SendBytes: enqueue(in.text); break;
      // Answers request id in.text directly. There is no command here, which is why the parser
      // refuses echo and unknown-id on result lines.
      case V::Result: answer(in.action, in.text, {}); break;
      // A later on line for the same command replaces the earlier rule, while once lines build up
      // a queue.
      case V::On: on_[in.text] = in.action; break;
      case V::Once: once_[in.text].push_back(in.action); break;
      case V::Sleep: {
        // Only this coroutine waits; host output is still read and commands are still answered
        // during the sleep.
        asio::steady_timer t(io_, std::chrono::milliseconds(in.number));
        co_await t.async_wait(tuple_awaitable);
        break;
      }
      case V::CloseStdin: enqueue(std::nullopt); break;
      case V::Signal:
        // Once the host's exit has been reported, signal lines do nothing.
        if (!exited_) {
          if (auto r = child_.kill(static_cast<int>(in.number)); !r) emit("error signal failed: " + r.error().message);
        }
        break;
      case V::WaitExit:
        // exit_timer_ never expires by itself; finish_if_ended cancels it, which ends this wait.
        if (!exited_) co_await exit_timer_.async_wait(tuple_awaitable);
        break;
      case V::Mark: emit("mark " + in.text); break;
      // The frame reader stops before its next read, so the host's output builds up in the pipe.
      case V::StopReading: reading_ = false; break;
      case V::ResumeReading:
        reading_ = true;
        reading_resumed_.cancel();
        break;
    }
  }

  // Reports the host's registry entry once it is there (or says why not).
  awaitable<void> await_registration() {
    // Polls the registry file in the host's configuration directory every 10 ms, up to 1000 times
    // (about 10 seconds), until an entry carries the child's pid. Polling also stops once the host
    // has exited.
    const std::string path = (std::filesystem::path(options_.config_dir) / "bridge-registry.json").string();
    asio::steady_timer t(io_);
    for (int i = 0; i < 1000 && !exited_; ++i) {
      auto registry = tarmel::bridge::registry::read_registry_from_path(path);
      if (registry) {
        for (const auto& e : registry->entries) {
          if (e.pid == static_cast<std::uint32_t>(child_.pid())) {
            // registered_ keeps a second ready line from reporting the same entry again. The line
            // carries the auth token and socket path a client needs.
            if (!registered_) emit("registered " + e.auth_token + " " + e.socket_path);
            registered_ = true;
            co_return;
          }
        }
      }
      t.expires_after(std::chrono::milliseconds(10));
      co_await t.async_wait(tuple_awaitable);
    }
    // No error when the host's output has already ended, since its exit line reports that.
    if (!exited_ && !stdout_done_) emit("error registration not seen within 10000ms");
  }

  asio::io_context& io_;
  // A reference: main's Options must outlive the Extension.
  const Options& options_;
  Child child_;
  // host_in_ is the host's standard input (written by this program), host_out_ its standard output
  // (frames), host_err_ its standard error, and control_ this program's duplicated standard input.
  stream_descriptor host_in_, host_out_, host_err_, control_;
  asio::steady_timer exit_timer_;
  asio::steady_timer reading_resumed_;  // cancelled when reading goes on
  // False after stop-reading; read_frames waits on reading_resumed_ while it is false.
  bool reading_ = true;
  // The largest write enqueue tries at once; longer writes always go through drain.
  static constexpr std::size_t kDirectWriteBytes = 65536;
  // The starting size of the read buffer, and the size it returns to after a larger frame.
  static constexpr std::size_t kReadBytes = 65536;

  // What a write sends: its bytes, then the shared part when there is one.
  struct Outgoing {
    std::string bytes;
    std::shared_ptr<const std::string> shared;
  };
  // Pending writes in order; a nullopt entry closes the host's standard input.
  std::deque<std::optional<Outgoing>> queue_;
  // True while a drain coroutine runs; it also turns off the direct write path.
  bool writing_ = false;
  bool direct_writes_ = false;
  // stdout_done_ and stderr_done_ mark the end of each reader, exited_ is set once the host's exit
  // has been reported, and registered_ once its registry entry has been seen.
  bool stdout_done_ = false, stderr_done_ = false, exited_ = false, registered_ = false;
  // Standing rules keyed by command name or "*"; once_ holds queues of one-time rules under the
  // same keys.
  std::map<std::string, Action> on_;
  std::map<std::string, std::deque<Action>> once_;
};

// Returns 2, main's exit status for bad arguments.
int usage(const std::string& why) {
  std::cerr << "scripted_extension: " << why << "\n" << kUsage;
  return 2;
}

}  // namespace

// Reads the arguments, makes any missing directories, and starts the host with its own
// environment. It then runs the Extension until the host has ended. The config-dir, home and
// started lines come before anything from the host. Returns 0 after a normal end, 1 when the host
// cannot start, and 2 for argument errors.
int main(int argc, char** argv) {
  tarmel::platform::ignore_sigpipe();
  Options options;
  std::string script_file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as this option's value and advances i. Returns false when the option
    // is the last argument.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--") {
      // Everything after "--" goes to the host, after the origin.
      for (++i; i < argc; ++i) options.host_args.push_back(argv[i]);
    } else if (a == "--host") {
      if (!value(options.host)) return usage("--host needs a path");
    } else if (a == "--origin") {
      std::string o;
      if (!value(o)) return usage("--origin needs a text");
      // The last of --origin and --no-origin wins.
      options.origin = o;
    } else if (a == "--no-origin") {
      options.origin.reset();
    } else if (a == "--config-dir") {
      if (!value(options.config_dir)) return usage("--config-dir needs a directory");
    } else if (a == "--home") {
      if (!value(options.home)) return usage("--home needs a directory");
    } else if (a == "--script") {
      if (!value(script_file)) return usage("--script needs a file");
    } else if (a == "--quiet-frames") {
      options.quiet_frames = true;
    } else if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      return usage("unknown argument: " + a);
    }
  }
  if (!script_file.empty()) {
    // The file's lines run as the script, before any control input. A trailing CR on a line is
    // dropped later, when the line is parsed.
    auto text = tarmel::platform::read_file(script_file);
    if (!text) return usage("cannot read " + script_file + ": " + text.error().message);
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) options.script.push_back(line);
  }
  if (options.host.empty()) {
    auto exe = tarmel::platform::current_exe();
    if (!exe) return usage("cannot find this program's directory: " + exe.error().message);
    // By default the host is the tarmel-web-bridge program in this executable's directory.
    options.host = (std::filesystem::path(*exe).parent_path() / "tarmel-web-bridge").string();
  }
  // The directories made here go again at exit when nothing was left in them (the
  // host's home stays empty; a configuration directory keeps the host's log).
  std::vector<std::string> made_dirs;
  // rmdir removes only empty directories. This runs on every return from main after this point,
  // usage errors included. Example: a home made here stays empty and goes, while a configuration
  // directory made here holds logs/bridge.log and stays.
  struct RemoveEmpty {
    std::vector<std::string>& dirs;
    ~RemoveEmpty() {
      for (const std::string& d : dirs) ::rmdir(d.c_str());
    }
  } remove_empty{made_dirs};
  // Only directories left empty in the options get a new one under /tmp, and only those are listed
  // for removal.
  for (auto [dir, prefix] : {std::pair{&options.config_dir, "tarmel-ext-config-"}, {&options.home, "tarmel-ext-home-"}}) {
    if (!dir->empty()) continue;
    auto made = tarmel::platform::create_unique_dir("/tmp", prefix);
    if (!made) return usage(std::string("cannot make a temporary directory: ") + made.error().message);
    *dir = *made;
    made_dirs.push_back(*made);
  }
  // Reported so the caller can find the registry and the log.
  emit("config-dir " + options.config_dir);
  emit("home " + options.home);

  // The host gets this process's environment with its own configuration directory and home.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    // Any inherited values are dropped, so the host sees only the ones added below.
    if (kv.starts_with("TARMEL_WEB_CONFIG_DIR=") || kv.starts_with("HOME=")) continue;
    env.emplace_back(kv);
  }
  env.push_back("TARMEL_WEB_CONFIG_DIR=" + options.config_dir);
  env.push_back("HOME=" + options.home);
  std::vector<std::string> host_argv{options.host};
  // The origin is the host's first argument, as a browser passes it.
  if (options.origin) host_argv.push_back(*options.origin);
  host_argv.insert(host_argv.end(), options.host_args.begin(), options.host_args.end());

  auto child = tarmel::platform::spawn(tarmel::platform::SpawnOptions{host_argv, false, env});
  if (!child) {
    emit("error cannot start " + options.host + ": " + child.error().message);
    return 1;
  }
  emit("started " + std::to_string(child->pid()));
  asio::io_context io;
  // The Extension keeps a reference to options and takes ownership of the child.
  Extension extension(io, std::move(*child), options);
  extension.start();
  // Returns once finish_if_ended has stopped the context, after the host's exit has been reported.
  io.run();
  return 0;
}

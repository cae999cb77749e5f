#pragma once

// The running process and the child processes it starts.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace tarmel::platform {

std::uint32_t process_id();

// The absolute path of the running program's file.
Result<std::string> current_exe();

// A write to a closed pipe or socket then fails with EPIPE instead of killing the
// process. Every program calls this first.
void ignore_sigpipe();

// How a child ended.
struct ExitStatus {
  bool signaled = false;
  int code = 0;  // the exit code, or the signal number when signaled

  bool success() const { return !signaled && code == 0; }
  // "exit status: N" or "signal: N"
  std::string text() const;
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

struct SpawnOptions {
  // argv[0] is the program: a path, or a bare name looked up on PATH when search_path.
  std::vector<std::string> argv;
  bool search_path = false;
  // The child's whole environment as NAME=value texts; unset: this process's own.
  std::optional<std::vector<std::string>> env;
};

// The result of Child::communicate.
struct ChildOutput {
  std::string out;
  std::string err;
  // Unset when the limit passed first (the child was killed and reaped then).
  std::optional<ExitStatus> status;
  bool timed_out() const { return !status.has_value(); }
};

// A started child with its three standard streams on pipes. The child begins with
// default signal dispositions and an empty signal mask whatever this process set.
// When the object goes away a child that was not waited for is killed and reaped, so
// no process is left behind.
class Child {
 public:
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The parent's ends of the pipes; -1 once closed or taken.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  // Hands a pipe end over to the caller, who closes it.
  int take_stdin();
  int take_stdout();
  int take_stderr();
  void close_stdin();

  // Writes `input` to the child's stdin and closes it, while reading its stdout and
  // stderr together (so neither side can block the other), then waits for it to end.
  // When `limit` passes first, the child is killed (SIGKILL) and reaped and the
  // output read so far is returned with no status. Needs SIGPIPE ignored
  // (ignore_sigpipe) in case the child stops reading early. Of each output stream at
  // most `keep_bytes` are kept; the rest is still read (so the child never blocks on a
  // full pipe) and dropped.
  Result<ChildOutput> communicate(std::string_view input, std::chrono::milliseconds limit,
                                  std::size_t keep_bytes = static_cast<std::size_t>(-1));

  // Waits for the child to end.
  Result<ExitStatus> wait();
  // The status when it has ended, without waiting.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits at most `limit`; unset when it is still running then.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
  // Sends a signal (not after the child was reaped).
  Result<void> kill(int signal);

 private:
  friend Result<Child> spawn(const SpawnOptions& options);
  Child() = default;
  void close_all();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

Result<Child> spawn(const SpawnOptions& options);

}  // namespace tarmel::platform

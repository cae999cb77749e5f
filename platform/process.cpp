/*
 * Starts child processes with posix_spawn, their standard streams on pipes, and manages them
 * through Child, which owns the pid and the parent's pipe ends. spawn builds the pipes, file
 * actions and signal attributes, then hands the parent's ends to a new Child. wait, try_wait and
 * wait_for reap the child and set reaped_, after which waiting and kill return errors instead of
 * touching the pid. communicate polls stdin, stdout and stderr together until they close or the
 * deadline passes, then reaps the child or kills and reaps it. Child's destructor closes any ends
 * still open and kills and reaps a child that was not waited for.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "platform/time.hpp"

// The process environment, passed to posix_spawn when SpawnOptions gives none.
extern char** environ;

namespace tarmel::platform {

namespace {

// Safe to call on a closed descriptor; it sets -1 so a second call closes nothing.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A close-on-exec pipe whose ends are above the standard descriptors, so that the
// child's dup2 onto 0-2 never meets one of them.
Result<void> make_pipe(int fds[2]) {
#if defined(__linux__)
  // pipe2 sets close-on-exec atomically; the fallback sets it after pipe.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::os(errno);
#else
  if (::pipe(fds) != 0) return Error::os(errno);
  for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
#endif
  for (int i = 0; i < 2; ++i) {
    // An end at 0-2 (possible when this process has a standard descriptor closed) would be
    // overwritten by the child's dup2, so it moves to the lowest free number from 3 up.
    if (fds[i] > 2) continue;
    const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
    // Saved before close, which may change errno.
    const int e = errno;
    ::close(fds[i]);
    fds[i] = moved;
    if (moved < 0) {
      // On failure both ends end up closed and both slots negative.
      close_fd(fds[1 - i]);
      return Error::os(e);
    }
  }
  return {};
}

// A signaled status gives the signal number; anything else is read as an exit code.
ExitStatus status_of(int raw) {
  if (WIFSIGNALED(raw)) return ExitStatus{true, WTERMSIG(raw)};
  return ExitStatus{false, WEXITSTATUS(raw)};
}

// Adds O_NONBLOCK to the existing flags; a closed end or a failing F_GETFL leaves things as they
// are.
void set_nonblocking(int fd) {
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

Result<std::string> current_exe() {
#if defined(__APPLE__)
  // The first call, with size 0, fails and stores the size needed; the second fills the buffer.
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string raw(size, '\0');
  if (_NSGetExecutablePath(raw.data(), &size) != 0) return Error::other("executable path does not fit");
  // Trims the string at the first NUL, then realpath resolves links and relative parts.
  raw.resize(std::char_traits<char>::length(raw.c_str()));
  char resolved[PATH_MAX];
  if (::realpath(raw.c_str(), resolved) == nullptr) return Error::os(errno);
  return std::string(resolved);
#else
  // readlink neither NUL-terminates nor reports truncation, so a result filling the buffer may be
  // cut short; the buffer doubles and the call repeats (4096, then 8192, where PATH_MAX is 4096).
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Error::os(errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
#endif
}

// Only SIGPIPE changes; the old action is not kept and failure is not reported.
void ignore_sigpipe() {
  struct sigaction sa{};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGPIPE, &sa, nullptr);
}

std::string ExitStatus::text() const {
  // {true, 9} gives "signal: 9"; {false, 3} gives "exit status: 3".
  return (signaled ? "signal: " : "exit status: ") + std::to_string(code);
}

Result<Child> spawn(const SpawnOptions& options) {
  // argv[0] names the program to run, so an empty argv is refused before any pipe is made.
  if (options.argv.empty()) return Error::other("no program given");
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // Closes every end still open; used on each failure before the Child exists.
  auto close_pipes = [&] {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  for (int* p : {in, out, err}) {
    if (auto r = make_pipe(p); !r) {
      close_pipes();
      return r.take_error();
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 in the child clears close-on-exec on 0-2, so only these survive exec while the pipes'
  // original ends close.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, mask;
  // Every signal but SIGKILL and SIGSTOP, whose actions cannot change, returns to its default in
  // the child, so a SIGPIPE ignored here is not ignored there; the mask is emptied too.
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  // The pointers point into options' strings, which outlive the call; both arrays end with a null
  // pointer.
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (options.env) {
    for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char** env = options.env ? envp.data() : environ;

  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0]. Both return an error number instead of setting errno,
  // hence Error::os(rc).
  const int rc = options.search_path ? ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), env)
                                     : ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_pipes();
    return Error::os(rc);
  }
  // The parent closes the child's ends, so it sees end of file once the child closes stdout and
  // stderr, and the child sees end of file on stdin once the parent closes in_.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  // Child's default constructor is private; spawn is its friend.
  Child c;
  c.pid_ = pid;
  c.in_ = in[1];
  c.out_ = out[0];
  c.err_ = err[0];
  return c;
}

// The source is left with pid -1 and no descriptors, so its destructor neither closes nor kills
// anything.
Child::Child(Child&& o) noexcept
    : pid_(o.pid_), reaped_(o.reaped_), in_(o.in_), out_(o.out_), err_(o.err_) {
  o.pid_ = -1;
  o.in_ = o.out_ = o.err_ = -1;
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // Destroying this first closes its pipes and kills and reaps its own child before taking over
    // the other's.
    this->~Child();
    new (this) Child(std::move(o));
  }
  return *this;
}

Child::~Child() {
  // Pipes close first; then an unreaped child gets SIGKILL and waitpid, retried on EINTR, reaps it
  // so no zombie remains.
  close_all();
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
  }
}

void Child::close_all() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

// The caller now owns the descriptor; Child holds -1 and will not close it.
int Child::take_stdin() { return std::exchange(in_, -1); }
int Child::take_stdout() { return std::exchange(out_, -1); }
int Child::take_stderr() { return std::exchange(err_, -1); }
void Child::close_stdin() { close_fd(in_); }

Result<ExitStatus> Child::wait() {
  // ECHILD both after reaping and when no child was started.
  if (reaped_ || pid_ <= 0) return Error::os(ECHILD);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) return Error::os(errno);
  }
  // After reaping, the system may reuse the pid, so reaped_ keeps later calls from touching it.
  reaped_ = true;
  return status_of(raw);
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (reaped_ || pid_ <= 0) return Error::os(ECHILD);
  int raw = 0;
  for (;;) {
    // With WNOHANG, 0 means the child is still running.
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>();
    if (r == pid_) break;
    // Any other negative return is an error unless it was EINTR, which retries.
    if (errno != EINTR) return Error::os(errno);
  }
  reaped_ = true;
  return std::optional<ExitStatus>(status_of(raw));
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit) {
  // A negative limit is treated as 0: one check, then return.
  const auto deadline = deadline_after(static_cast<std::uint64_t>(limit.count() < 0 ? 0 : limit.count()));
  // There is no portable way to wait on a child with a time-out, so look at short,
  // growing intervals.
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    auto r = try_wait();
    // An error or an exit status returns at once.
    if (!r || r->has_value()) return r;
    const auto now = MonotonicClock::now();
    if (now >= deadline) return std::optional<ExitStatus>();
    // Sleeps 200, 400, 800 and so on microseconds, capped at 10000, and never past the deadline.
    std::this_thread::sleep_for(std::min<MonotonicClock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
}

Result<void> Child::kill(int signal) {
  // ESRCH after reaping, as the pid may belong to another process by then.
  if (reaped_ || pid_ <= 0) return Error::os(ESRCH);
  if (::kill(pid_, signal) != 0) return Error::os(errno);
  return {};
}

Result<ChildOutput> Child::communicate(std::string_view input, std::chrono::milliseconds limit,
                                       std::size_t keep_bytes) {
  // One deadline covers the writing, reading and final wait.
  const auto deadline = deadline_after(static_cast<std::uint64_t>(limit.count() < 0 ? 0 : limit.count()));
  ChildOutput result;
  // No input: stdin closes at once, so the child reads end of file.
  if (input.empty()) close_stdin();
  // Non-blocking ends let a write be partial and a read return EAGAIN instead of stalling the
  // loop.
  set_nonblocking(in_);
  set_nonblocking(out_);
  set_nonblocking(err_);
  std::size_t written = 0;
  char buf[65536];
  // Runs until all three ends are closed or the deadline passes.
  while (out_ >= 0 || err_ >= 0 || in_ >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    // Only open ends are polled; `n` counts them.
    if (in_ >= 0) fds[n++] = pollfd{in_, POLLOUT, 0};
    if (out_ >= 0) fds[n++] = pollfd{out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = pollfd{err_, POLLIN, 0};
    // Recomputed each turn, so a poll interrupted by a signal resumes with the time actually left.
    const std::uint64_t left = ms_until(deadline);
    if (left == 0) break;
    // Capped so the value fits poll's int: a one-hour limit (3600000 ms) polls in spans of 1000000
    // ms.
    const int wait_ms = left > 1000000 ? 1000000 : static_cast<int>(left);
    const int ready = ::poll(fds, n, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    for (nfds_t i = 0; i < n; ++i) {
      // revents also reports hang-up and errors; the read below then returns 0 or fails and the
      // end closes.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_) {
        const ssize_t w = ::write(in_, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A child that stops reading (EPIPE) just gets no more input.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) close_stdin();
        continue;
      }
      // A reference to the member, so close_fd sets out_ or err_ itself to -1.
      int& fd = fds[i].fd == out_ ? out_ : err_;
      std::string& sink = &fd == &out_ ? result.out : result.err;
      const ssize_t r = ::read(fd, buf, sizeof buf);
      // Appends at most what keeps the stream under keep_bytes: with 1000 kept, 900 held and 500
      // read, 100 are added; once full, reads go on and append nothing.
      if (r > 0)
        sink.append(buf, std::min(static_cast<std::size_t>(r), keep_bytes - std::min(keep_bytes, sink.size())));
      else if (r == 0 || (errno != EAGAIN && errno != EINTR))
        close_fd(fd);
    }
  }
  // Both outputs closed: the rest of the time goes to waiting, as the child may still run after
  // closing them.
  if (out_ < 0 && err_ < 0) {
    auto st = wait_for(std::chrono::milliseconds(ms_until(deadline)));
    if (!st) return st.take_error();
    if (st->has_value()) {
      result.status = **st;
      // stdin may still be open if the child closed its outputs before taking all the input.
      close_stdin();
      return result;
    }
  }
  // Reached when the deadline passed first; the result then has no status.
  close_all();
  ::kill(pid_, SIGKILL);
  // An error from reaping replaces the output collected.
  if (auto st = wait(); !st) return st.take_error();
  return result;
}

}  // namespace tarmel::platform

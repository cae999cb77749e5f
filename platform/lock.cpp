#include "platform/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/time.hpp"

namespace tarmel::platform {

namespace {

Error coded(int code, std::string message) {
  Error e = Error::other(std::move(message));
  e.code = code;
  return e;
}

std::string seconds_text(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

Result<FileLock> FileLock::acquire(const Path& lock_path, std::chrono::milliseconds limit,
                                   const std::function<bool()>& give_up) {
  // Without blocking: a FIFO planted at the name would hold the open for ever.
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return Error::os(errno);
  FileLock held(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return Error::os(errno);
  if (!S_ISREG(st.st_mode)) return Error::other("not a regular file");

  // flock has no time limit of its own, and a blocked flock sees neither a signal
  // handled elsewhere nor a deadline: ask without blocking, and look again soon.
  const auto deadline = MonotonicClock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return held;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Error::os(errno);
    if (give_up && give_up()) return coded(ECANCELED, "gave up waiting for the lock");
    const auto now = MonotonicClock::now();
    if (now >= deadline) return coded(EWOULDBLOCK, "another process holds it (waited " + seconds_text(limit) + ")");
    std::this_thread::sleep_for(std::min<MonotonicClock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the last descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tarmel::platform

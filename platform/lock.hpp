#pragma once

// Advisory file locks between processes.

#include <chrono>
#include <functional>

#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace tarmel::platform {

// An exclusive advisory lock on a lock file, held until the object goes away. It
// serializes read-modify-write cycles of a shared file between processes; the lock
// file itself stays (empty) so that every process locks the same inode.
class FileLock {
 public:
  // Creates the lock file when missing (mode 0600, never following a link; an
  // existing one must be a regular file) and waits until the lock is ours, for at
  // most `limit`. The wait looks again every few milliseconds, so `give_up` (asked
  // between looks, from this thread) can end it early. A lock still held by someone
  // else at the limit is an error whose code is EWOULDBLOCK ("another process holds
  // it ..."); a wait given up is one whose code is ECANCELED.
  static Result<FileLock> acquire(const Path& lock_path, std::chrono::milliseconds limit,
                                  const std::function<bool()>& give_up = nullptr);

  FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileLock& operator=(FileLock&& o) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tarmel::platform

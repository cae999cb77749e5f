#pragma once

// Advisory file locks between processes.

#include "platform/error.hpp"
#include "platform/fs.hpp"

namespace tarmel::platform {

// An exclusive advisory lock on a lock file, held until the object goes away. It
// serializes read-modify-write cycles of a shared file between processes; the lock
// file itself stays (empty) so that every process locks the same inode.
class FileLock {
 public:
  // Creates the lock file when missing (mode 0600, never following a link) and waits
  // until the lock is ours.
  static Result<FileLock> acquire(const Path& lock_path);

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

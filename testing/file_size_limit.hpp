#pragma once

// A write that fails part-way, without privilege: while a FileSizeLimit lives, no
// regular file this process writes may grow past `bytes` (SIGXFSZ ignored, so the write
// that crosses the limit is short and the next one fails with EFBIG, as on a full
// disk). The limit covers every file the process writes, GoogleTest's own among them:
// lift it as soon as the writes under test are done.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

namespace tarmel::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    rlimit small = old_;
    small.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    EXPECT_TRUE(set_) << "setrlimit RLIMIT_FSIZE";
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool ok() const { return set_; }
  // The old limit and SIGXFSZ handler back; once only.
  void lift() {
    if (lifted_) return;
    lifted_ = true;
    if (set_) {
      EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &old_), 0);
    }
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool set_ = false;
  bool lifted_ = false;
};

}  // namespace tarmel::testing

/*
 * Tests FileLock::acquire against a lock held by another process: a wait that runs out at its
 * limit, a wait cut short by a stop callback, and refusal of anything but a regular file at the
 * lock's name. Each test works in its own unique directory, made in SetUp and removed in TearDown.
 * hold_in_child forks a process that takes the lock and returns only after that process reports
 * success, so each test starts with the lock held elsewhere. Each hold_in_child call is paired
 * with one release_child, which lets the holder exit and reaps it.
 */
#include "platform/lock.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

namespace tarmel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PlatformLock : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT failing in SetUp ends the test before its body runs.
    auto d = create_unique_dir(temp_dir(), "lock-test-");
    ASSERT_TRUE(d.ok()) << d.error().message;
    dir_ = *d;
    lock_ = dir_ / "x.lock";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A child process that holds the lock until told to go (its stdin closes); the
  // lock is held once this returns.
  pid_t hold_in_child(int& release) {
    // `ready` carries the child's one-byte verdict to the parent. `go` is never written: the
    // child's read on it returns only at end of file, once every write end is closed.
    int ready[2], go[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(go), 0);
    const pid_t pid = ::fork();
    // In the child, go[1] must be closed, or its own read on go[0] could never see end of file.
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      // The child holds `held` until `_exit`, since its destructor never runs.
      auto held = FileLock::acquire(lock_, 1min);
      const char c = held.ok() ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      char b;
      (void)!::read(go[0], &b, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    // Blocks until the child has written, so the lock is taken before this returns.
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(ready[0]);
    // The caller keeps the write end of `go`; closing it is what releases the child.
    release = go[1];
    return pid;
  }
  // Closing `release` makes the child's read return, so it exits and drops the lock; waitpid then
  // reaps it, and its status is not checked.
  static void release_child(pid_t pid, int release) {
    ::close(release);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  fs::path dir_, lock_;
};

TEST_F(PlatformLock, ALockHeldByAnotherProcessIsWaitedForUpToTheLimit) {
  int release = -1;
  const pid_t holder = hold_in_child(release);
  const auto t0 = std::chrono::steady_clock::now();
  // A 300 ms limit: the call must fail with EWOULDBLOCK, take at least that long, and name the
  // wait in its message.
  auto lock = FileLock::acquire(lock_, 300ms);
  ASSERT_FALSE(lock.ok());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  EXPECT_EQ(lock.error().code, EWOULDBLOCK);
  EXPECT_EQ(lock.error().message, "another process holds it (waited 300 ms)");

  // Freed while we wait: ours at once, well before the limit.
  std::thread freeing([&] {
    std::this_thread::sleep_for(200ms);
    release_child(holder, release);
  });
  // The holder goes about 200 ms in, so this wait ends long before 5 minutes; the thread is joined
  // before the result is checked.
  auto later = FileLock::acquire(lock_, 5min);
  freeing.join();
  EXPECT_TRUE(later.ok()) << later.error().message;
}

TEST_F(PlatformLock, AWaitGivenUpEndsAtOnce) {
  int release = -1;
  const pid_t holder = hold_in_child(release);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop = true;
  });
  // The callback turns true about 200 ms in; acquire must then return ECANCELED rather than wait
  // out the 5 minutes.
  auto lock = FileLock::acquire(lock_, 5min, [&] { return stop.load(); });
  stopper.join();
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().code, ECANCELED);
  EXPECT_EQ(lock.error().message, "gave up waiting for the lock");
  // The holder still has the lock and is released only now.
  release_child(holder, release);
}

// Whatever is planted at the lock file's name gets no wait and no write.
TEST_F(PlatformLock, OnlyARegularFileIsALockFile) {
  // A FIFO at the lock's name must be refused at once with "not a regular file" rather than waited
  // on.
  ASSERT_EQ(::mkfifo(lock_.c_str(), 0600), 0);
  auto fifo = FileLock::acquire(lock_, 5min);
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message, "not a regular file");
  fs::remove(lock_);

  const fs::path victim = dir_ / "victim";
  fs::create_symlink(victim, lock_);
  auto link = FileLock::acquire(lock_, 5min);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().code, ELOOP);
  EXPECT_FALSE(fs::exists(victim));
}

}  // namespace
}  // namespace tarmel::platform

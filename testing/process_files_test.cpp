// The files of processes that end while they are looked at.
#include "testing/process_files.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/process.hpp"

namespace tarmel::testing {
namespace {

// A line of the child's standard output, waited for (empty after 30 s or at its end).
std::string first_line(int fd) {
  std::string line;
  char c = 0;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 30000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// A live process's files read as they are; once it is reaped it is gone from the
// listing, and its files read as gone rather than failing.
TEST(ProcessFiles, ALiveProcessIsReadAndAReapedOneIsGone) {
  auto child = platform::spawn({{"/bin/sh", "-c", "echo up; read x", "process-files-marker"}, false, std::nullopt});
  ASSERT_TRUE(child.ok()) << child.error().message;
  const pid_t pid = child->pid();
  // The shell has replaced the forked copy of this program once it speaks.
  ASSERT_EQ(first_line(child->stdout_fd()), "up");
  const auto cmdline = process_file(pid, "cmdline");
  ASSERT_TRUE(cmdline.has_value());
  EXPECT_NE(cmdline->find("process-files-marker"), std::string::npos) << *cmdline;
  EXPECT_GT(status_kib(pid, "VmRSS"), 0u);
  EXPECT_GT(status_kib(pid, "VmHWM"), 0u);
  EXPECT_EQ(status_kib(pid, "NoSuchField"), 0u);
  EXPECT_EQ(thread_ids(pid), std::vector<pid_t>{pid});
  const auto listed = process_ids();
  EXPECT_NE(std::find(listed.begin(), listed.end(), pid), listed.end());

  ASSERT_TRUE(child->kill(SIGKILL).ok());
  ASSERT_TRUE(child->wait().ok());
  EXPECT_FALSE(process_file(pid, "cmdline").has_value());
  EXPECT_FALSE(process_file(pid, "status").has_value());
  EXPECT_EQ(status_kib(pid, "VmHWM"), 0u);
  EXPECT_TRUE(thread_ids(pid).empty());
  const auto after = process_ids();
  EXPECT_EQ(std::find(after.begin(), after.end(), pid), after.end());
}

// Children that live a few tens of microseconds each, started and reaped in batches
// until the end of the object, so that they end at any point of a read.
class Churn {
 public:
  static constexpr int kBatch = 8;

  Churn() : thread_([this] { run(); }) {}
  ~Churn() {
    stop_ = true;
    thread_.join();
  }
  Churn(const Churn&) = delete;
  Churn& operator=(const Churn&) = delete;

  // The child of a slot now (it may have ended and been reaped already).
  pid_t child(int slot) const { return alive_[slot]; }
  long ended() const { return ended_; }

 private:
  void run() {
    while (!stop_) {
      pid_t batch[kBatch];
      for (int i = 0; i < kBatch; ++i) {
        batch[i] = ::fork();
        if (batch[i] == 0) {
          const timespec pause{0, 10000L * (i + 1)};
          ::nanosleep(&pause, nullptr);
          ::_exit(0);
        }
        alive_[i] = batch[i];
      }
      for (pid_t pid : batch)
        if (pid > 0 && ::waitpid(pid, nullptr, 0) == pid) ++ended_;
    }
  }

  std::atomic<pid_t> alive_[kBatch] = {};
  std::atomic<bool> stop_{false};
  std::atomic<long> ended_{0};
  std::thread thread_;
};

// Processes that end while their files are read and /proc is listed: between the open
// of a file and its read a process may end and be reaped, and the read then fails with
// ESRCH. Each read says the process is there or gone, and never throws.
TEST(ProcessFiles, ReadingProcessesThatEndMeanwhileNeverThrows) {
  Churn churn;
  long rounds = 0;
  std::size_t seen = 0;
  // Two seconds and a few hundred children at least (a minute at most, should the
  // machine be too busy to start them).
  const auto start = std::chrono::steady_clock::now();
  const auto enough = [&] {
    const auto now = std::chrono::steady_clock::now();
    return now > start + std::chrono::seconds(60) || (now > start + std::chrono::seconds(2) && churn.ended() >= 400);
  };
  while (!enough()) {
    for (int slot = 0; slot < Churn::kBatch; ++slot) {
      const pid_t pid = churn.child(slot);
      if (pid <= 0) continue;
      seen += process_file(pid, "cmdline").has_value();
      seen += process_file(pid, "stat").has_value();
      (void)status_kib(pid, "VmHWM");
      (void)thread_ids(pid);
    }
    if (++rounds % 256 == 0) (void)process_ids();
  }
  EXPECT_GE(churn.ended(), 400) << "too few children could be started";
  std::printf("%ld rounds of reads, %zu files read while %ld processes ended\n", rounds, seen, churn.ended());
}

}  // namespace
}  // namespace tarmel::testing

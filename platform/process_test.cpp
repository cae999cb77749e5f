/*
 * Tests spawn and Child by running /bin/sh scripts. The sh helper spawns `/bin/sh -c script` with
 * an optional whole environment. The suite ignores SIGPIPE once, since communicate needs it. The
 * tests cover large output on both streams, the keep_bytes cap, the time limit, signal defaults,
 * wait_for, spawn failures and the destructor's killing.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "platform/time.hpp"

namespace tarmel::platform {
namespace {

using namespace std::chrono_literals;

Child sh(const std::string& script, std::optional<std::vector<std::string>> env = std::nullopt) {
  auto c = spawn(SpawnOptions{{"/bin/sh", "-c", script}, false, std::move(env)});
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().message);
  // Child is move-only, so it is moved out of the Result.
  return std::move(*c);
}

class PlatformProcess : public ::testing::Test {
 protected:
  // Runs once before the suite's tests, for the whole process.
  static void SetUpTestSuite() { ignore_sigpipe(); }
};

TEST_F(PlatformProcess, CommunicatePassesInputAndReadsBothStreams) {
  // Far more than a pipe holds on both streams, so reading one at a time would stall.
  Child c = sh("cat; head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; exit 3");
  // cat echoes the 6 input bytes after stdin closes; then 300000 bytes go to stderr and 300000 to
  // stdout, and the script exits 3.
  auto r = c.communicate("hello\n", 10s);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_FALSE(r->timed_out());
  EXPECT_EQ(r->status->text(), "exit status: 3");
  EXPECT_EQ(r->out.size(), 6u + 300000u);
  EXPECT_EQ(r->out.substr(0, 6), "hello\n");
  EXPECT_EQ(r->err, std::string(300000, 'e'));
}

TEST_F(PlatformProcess, CommunicateKeepsTheStartOfEachStreamAndDrainsTheRest) {
  Child c = sh("head -c 300000 /dev/zero | tr '\\0' e >&2; echo out; head -c 300000 /dev/zero; echo done >&2");
  // Keeps 1000 bytes of each stream. The child writes "done" only after its 300000 zero bytes are
  // drained, so a successful status shows the rest was read and dropped.
  auto r = c.communicate("", 10s, 1000);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_FALSE(r->timed_out());
  EXPECT_TRUE(r->status->success());
  EXPECT_EQ(r->err, std::string(1000, 'e'));
  EXPECT_EQ(r->out.substr(0, 4), "out\n");
  EXPECT_EQ(r->out.size(), 1000u);
}

TEST_F(PlatformProcess, CommunicateKillsAChildThatOutlivesItsLimit) {
  // exec makes sleep the spawned pid itself, so the SIGKILL reaches it.
  Child c = sh("echo started; exec sleep 30");
  // Its line is in the pipe before the limit starts, however slowly the shell got there.
  pollfd line{c.stdout_fd(), POLLIN, 0};
  // Waits up to 30 s for the line, so a slow start does not eat into the 300 ms limit.
  ASSERT_EQ(::poll(&line, 1, 30000), 1);
  const auto t0 = MonotonicClock::now();
  auto r = c.communicate("", 300ms);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out());
  EXPECT_EQ(r->out, "started\n");
  // Far less than the 30 s sleep, so the child was killed.
  EXPECT_LT(MonotonicClock::now() - t0, 5s);
  // Reaped: nothing left to wait for.
  EXPECT_FALSE(c.wait().ok());
  EXPECT_FALSE(c.kill(SIGTERM).ok());
}

TEST_F(PlatformProcess, ChildStartsWithDefaultSignalsAndGivenEnvironment) {
  // This process ignores SIGPIPE; the child must not inherit that.
  Child c = sh("echo \"$ONLY\"; kill -PIPE $$; echo survived", std::vector<std::string>{"ONLY=this"});
  auto r = c.communicate("", 10s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->out, "this\n");
  ASSERT_TRUE(r->status);
  EXPECT_EQ(r->status->text(), "signal: 13");
}

TEST_F(PlatformProcess, WaitForAndKill) {
  Child c = sh("exec sleep 30");
  // After 20 ms the sleep still runs, so the result is unset.
  auto still = c.wait_for(20ms);
  ASSERT_TRUE(still.ok());
  EXPECT_FALSE(still->has_value());
  ASSERT_TRUE(c.kill(SIGTERM).ok());
  auto done = c.wait_for(10s);
  ASSERT_TRUE(done.ok() && done->has_value());
  // Ended by SIGTERM: signaled, with that signal's number.
  EXPECT_EQ(**done, (ExitStatus{true, SIGTERM}));
}

TEST_F(PlatformProcess, SpawnFailuresAreErrors) {
  // A missing program is reported as a not-found error from spawn itself.
  auto missing = spawn(SpawnOptions{{"/nonexistent/program"}, false, std::nullopt});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().not_found());
  // With search_path, a bare "sh" is looked up on PATH.
  auto on_path = spawn(SpawnOptions{{"sh", "-c", "exit 0"}, true, std::nullopt});
  ASSERT_TRUE(on_path.ok());
  EXPECT_TRUE(on_path->wait()->success());
  // An empty argv is refused.
  EXPECT_FALSE(spawn(SpawnOptions{}).ok());
}

TEST_F(PlatformProcess, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    Child c = sh("exec sleep 30");
    pid = c.pid();
  }
  // Signal 0 only checks that the pid exists; the destructor killed and reaped it, so kill fails.
  EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(PlatformCurrentExe, IsThisTestProgram) {
  auto exe = current_exe();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(exe->front(), '/');
  // The path is absolute and names this test binary.
  EXPECT_NE(exe->find("platform_tests"), std::string::npos);
}

}  // namespace
}  // namespace tarmel::platform

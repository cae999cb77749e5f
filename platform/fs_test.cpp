/*
 * Tests the platform file calls of fs.hpp and the FileLock of lock.hpp against a real file system,
 * each fixture test in a fresh private directory under temp_dir(). Most tests plant something at a
 * path (a file, directory, socket, FIFO, symlink or whatever testing::not_kept_files gives), call
 * one function and compare its result, its error text and code, or what is left in the directory.
 * Tests that change process-wide state (umask, RLIMIT_FSIZE, a signal handler or disposition,
 * HOME) restore it before their last checks. The write_all and HOME tests use no fixture.
 */
#include "platform/fs.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/lock.hpp"
#include "testing/planted.hpp"

namespace tarmel::platform {
namespace {

namespace fs = std::filesystem;

// SetUp makes the test's directory with create_unique_dir, so every later path lives under dir_;
// TearDown uses the error_code overloads so a failed cleanup never throws.
class PlatformFs : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = create_unique_dir(temp_dir(), "platform-test-");
    ASSERT_TRUE(d.ok()) << d.error().message;
    dir_ = *d;
  }
  void TearDown() override {
    std::error_code ec;
    // Owner rights go back first so remove_all can list and unlink inside dir_ even if a test
    // changed its mode.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_, ec);
  }
  mode_t mode_of(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // Keeps permission, setuid, setgid and sticky bits and drops the file type, so 0700 compares
    // equal for a directory or a file alike.
    return st.st_mode & 07777;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // Sorted, so comparing with an expected list does not depend on directory order.
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path dir_;
};

// create_unique_dir must give exactly 0700 regardless of the umask.
TEST_F(PlatformFs, UniqueDirIsPrivate) { EXPECT_EQ(mode_of(dir_), 0700u); }

TEST_F(PlatformFs, ReadFileTellsMissingFromOtherFailures) {
  auto missing = read_file(dir_ / "none");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  auto dir = read_file(dir_);
  ASSERT_FALSE(dir.ok());
  // A directory also fails, but must not be mistaken for a missing file.
  EXPECT_FALSE(dir.error().not_found());
}

// What a kept file's reader gives: the bytes, or the error's text and whether it was
// a refusal.
struct KeptRead {
  std::string bytes_or_error;
  bool refused = false;
  friend bool operator==(const KeptRead&, const KeptRead&) = default;
  friend std::ostream& operator<<(std::ostream& os, const KeptRead& r) {
    return os << (r.refused ? "refused: " : "") << r.bytes_or_error;
  }
};

// Runs read_kept_file inside testing::within_a_minute and folds the result into a KeptRead, so
// each case compares bytes or message plus the refused flag with one ==.
KeptRead kept_read(const fs::path& path, std::size_t limit) {
  KeptRead out;
  testing::within_a_minute(path, [&] {
    auto r = read_kept_file(path, limit);
    out = r ? KeptRead{*r, false} : KeptRead{r.error().message, r.error().refused};
  });
  return out;
}

TEST_F(PlatformFs, KeptFilesAreReadOnlyWhenRegularAndWithinTheirLimit) {
  const fs::path at = dir_ / "kept.json";
  const auto write = [](std::string text) {
    return [text](const fs::path& p) { std::ofstream(p, std::ios::binary) << text; };
  };
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> plant;
    std::size_t limit;
    KeptRead read;
  };
  // Each case plants one thing at `at` and reads it with its limit; a limit of 16 makes the
  // 16-byte file pass and the 17-byte one fail.
  std::vector<Case> cases = {
      {"a small file", write("{\"a\":1}"), 16, {"{\"a\":1}"}},
      {"a file at its limit", write(std::string(16, 'x')), 16, {std::string(16, 'x')}},
      {"a file one byte past it", write(std::string(17, 'x')), 16, {"larger than 16 bytes", true}},
      {"an empty file", write(""), 16, {""}},
      // Tells a size of 0 and reads longer: no more than the limit and a byte is read.
      {"a /proc file", [](const fs::path& p) { fs::create_symlink("/proc/self/maps", p); }, 16,
       {"larger than 16 bytes", true}},
      {"a socket",
       [](const fs::path& p) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         // strcpy needs the path and its terminating null to fit sun_path.
         ASSERT_LT(p.native().size(), sizeof addr.sun_path);
         std::strcpy(addr.sun_path, p.c_str());
         // bind creates the socket file at the path; closing the descriptor leaves that file there
         // to be read.
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         ::close(fd);
       },
       16, {"not a regular file (a socket)", true}},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, 16, {Error::os(EISDIR).message}},
      {"nothing", [](const fs::path&) {}, 16, {Error::os(ENOENT).message}},
  };
  // Limit 1 << 20 = 1048576 bytes; every such case expects a refusal with its stated cause.
  for (const testing::NotAKeptFile& n : testing::not_kept_files(std::size_t{1} << 20))
    cases.push_back({n.what, n.plant, std::size_t{1} << 20, {n.cause, true}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's thing, whatever its type; remove_all removes a symlink itself,
    // not its target.
    fs::remove_all(at);
    c.plant(at);
    EXPECT_EQ(kept_read(at, c.limit), c.read);
  }
  // Past the limit however it is set: a whole number of MiB is said so.
  fs::remove_all(at);
  write(std::string(3, 'x'))(at);
  // 3 bytes against a limit of 2: not a whole number of MiB, so the text counts bytes.
  EXPECT_EQ(kept_read(at, 2), (KeptRead{"larger than 2 bytes", true}));
  // Read through the path with a 64 MiB limit, this file ends before the limit plus one byte and
  // is not refused.
  EXPECT_EQ(kept_read("/proc/self/maps", std::size_t{64} << 20).refused, false);

  // The descriptor of a regular file only; a named pipe is refused before any read.
  fs::remove_all(at);
  // A FIFO with no writer: a blocking open for reading would wait for one.
  ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
  testing::within_a_minute(at, [&] {
    auto fifo = open_kept_file(at);
    ASSERT_FALSE(fifo.ok());
    EXPECT_TRUE(fifo.error().refused);
  });
  // The refusal leaves the FIFO in place.
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(at)));
}

// The mode asked for, not what the file-creation mask leaves of it.
TEST_F(PlatformFs, AtomicWriteModeIsNotNarrowedByTheMask) {
  // A mask of 077 would clear the group and other bits of both modes; Restore resets the mask on
  // every way out of the test, ASSERT failures included.
  const mode_t old = ::umask(077);
  struct Restore {
    mode_t mask;
    ~Restore() { ::umask(mask); }
  } restore{old};
  for (const mode_t mode : {mode_t{0644}, mode_t{0755}}) {
    // Names come from the mode in decimal: 0644 gives "m420", 0755 gives "m493".
    const fs::path target = dir_ / ("m" + std::to_string(mode));
    ASSERT_TRUE(write_file_atomic(target, "x", mode).ok());
    EXPECT_EQ(mode_of(target), mode) << std::oct << mode;
  }
}

TEST_F(PlatformFs, AtomicWriteCreatesWithFinalModeAndLeavesNoTemporary) {
  // A mask that would otherwise open the file to everyone.
  const mode_t old = ::umask(0);
  const fs::path target = dir_ / "registry.json";
  ASSERT_TRUE(write_file_atomic(target, "first").ok());
  ASSERT_TRUE(write_file_atomic(target, "second").ok());
  ::umask(old);
  EXPECT_EQ(*read_file(target), "second");
  EXPECT_EQ(mode_of(target), 0600u);
  // Only the target is left, so both temporaries were renamed away.
  EXPECT_EQ(names(), std::vector<std::string>{"registry.json"});
}

TEST_F(PlatformFs, AtomicWriteGoesPastWhatIsPlantedBesideItsTarget) {
  const fs::path target = dir_ / "r.json";
  int n = 0;
  testing::expect_writes_past_planted_things(
      {{"write_file_atomic", target, [&] {
          // ++n makes each call's data differ, so reading it back proves that call's write landed.
          const std::string data = "data " + std::to_string(++n);
          auto r = write_file_atomic(target, data);
          EXPECT_TRUE(r.ok()) << r.error().message;
          return r.ok() && *read_file(target) == data;
        }}},
      dir_);
}

TEST_F(PlatformFs, AtomicWriteFailuresNameTheirFile) {
  // A name too long once the temporary suffix is added: creating the temporary fails.
  const fs::path long_target = dir_ / std::string(250, 'n');
  auto created = write_file_atomic(long_target, "x");
  ASSERT_FALSE(created.ok());
  EXPECT_TRUE(created.error().message.starts_with("create " + long_target.string() + ".tmp.")) << created.error().message;
  EXPECT_TRUE(created.error().message.ends_with(": " + Error::os(ENAMETOOLONG).message)) << created.error().message;
  EXPECT_EQ(created.error().code, ENAMETOOLONG);

  // A file size limit: writing the temporary fails part way.
  struct rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 4;
  // With SIGXFSZ ignored, passing the limit makes write fail with EFBIG instead of killing the
  // process; the limit and handler are restored before the checks.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_file_atomic(dir_ / "big", "more than four bytes");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().message.starts_with("write " + (dir_ / "big").string() + ".tmp.")) << written.error().message;
  EXPECT_TRUE(written.error().message.ends_with(": " + Error::os(EFBIG).message)) << written.error().message;

  // A directory at the target: the rename fails, and names the target.
  fs::create_directories(dir_ / "target" / "inside");
  auto renamed = write_file_atomic(dir_ / "target", "new");
  ASSERT_FALSE(renamed.ok());
  // Built from the error's own code, since renaming over a non-empty directory may give EISDIR or
  // ENOTEMPTY.
  EXPECT_EQ(renamed.error().message, "replace " + (dir_ / "target").string() + ": " + Error::os(renamed.error().code).message);
  EXPECT_TRUE(renamed.error().code == EISDIR || renamed.error().code == ENOTEMPTY) << renamed.error().code;
  // The temporary was removed after the failed rename.
  EXPECT_EQ(names(), std::vector<std::string>{"target"});
}

TEST_F(PlatformFs, AtomicWriteFailureLeavesNoTemporary) {
  // A non-empty directory in the way: the rename fails after the bytes were written.
  fs::create_directories(dir_ / "target" / "inside");
  EXPECT_FALSE(write_file_atomic(dir_ / "target", "new").ok());
  // A missing parent: the temporary cannot be created, and nothing appears in dir_.
  EXPECT_FALSE(write_file_atomic(dir_ / "missing" / "x", "new").ok());
  EXPECT_EQ(names(), std::vector<std::string>{"target"});
}

TEST_F(PlatformFs, PrivateDirsAndTheirChecks) {
  const fs::path nested = dir_ / "a" / "b";
  ASSERT_TRUE(create_private_dir(nested).ok());
  EXPECT_EQ(mode_of(dir_ / "a"), 0700u);
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_TRUE(check_private_dir(nested).ok());

  // Group write alone is enough for check_private_dir to refuse; create_private_dir then narrows
  // the existing directory back.
  fs::permissions(nested, fs::perms::owner_all | fs::perms::group_write);
  EXPECT_EQ(check_private_dir(nested).error().message, "is writable by other users");
  ASSERT_TRUE(create_private_dir(nested).ok());  // sets 0700 again
  EXPECT_EQ(mode_of(nested), 0700u);

  fs::create_directory_symlink(nested, dir_ / "link");
  EXPECT_EQ(check_private_dir(dir_ / "link").error().message, "is a symbolic link, not a directory");
  ASSERT_TRUE(write_file_atomic(dir_ / "file", "").ok());
  // A regular file in the path blocks creating anything below it.
  EXPECT_FALSE(create_dirs(dir_ / "file" / "x").ok());
  EXPECT_FALSE(check_private_dir(dir_ / "file").ok());
}

TEST_F(PlatformFs, AppendCreatesWithModeAndAppends) {
  const mode_t old = ::umask(0);
  const fs::path log = dir_ / "log";
  ASSERT_TRUE(append_file(log, "a\n").ok());
  ASSERT_TRUE(append_file(log, "b\n").ok());
  ::umask(old);
  EXPECT_EQ(*read_file(log), "a\nb\n");
  EXPECT_EQ(mode_of(log), 0600u);
  // Appending to a directory fails.
  EXPECT_FALSE(append_file(dir_, "x").ok());
}

TEST_F(PlatformFs, RemoveAndStatus) {
  const fs::path f = dir_ / "f";
  ASSERT_TRUE(write_file_atomic(f, "x").ok());
  auto st = status_no_follow(f);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->type, FileStatus::Type::Regular);
  // Two separate lstat calls of one file agree on device and inode.
  EXPECT_TRUE(st->same_file(*status_no_follow(f)));
  EXPECT_EQ(*remove_file(f), true);
  EXPECT_EQ(*remove_file(f), false);
  EXPECT_EQ(status_no_follow(f)->type, FileStatus::Type::Missing);
  EXPECT_FALSE(remove_file(dir_).ok());
}

// Each acquire opens the lock file anew, and flock locks belong to the open file description, so
// threads of one process conflict as processes would; `held` releases at the end of each
// iteration.
TEST_F(PlatformFs, FileLockSerializesHolders) {
  const fs::path lock = dir_ / "x.lock";
  int inside = 0, overlaps = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto held = FileLock::acquire(lock, std::chrono::minutes(1));
        ASSERT_TRUE(held.ok());
        // A count above 1 on entry means two holders at once.
        if (__atomic_add_fetch(&inside, 1, __ATOMIC_SEQ_CST) != 1) __atomic_add_fetch(&overlaps, 1, __ATOMIC_SEQ_CST);
        __atomic_sub_fetch(&inside, 1, __ATOMIC_SEQ_CST);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(mode_of(lock), 0600u);
}

// Incremented from the signal handler, hence atomic.
std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1, std::memory_order_relaxed); }

TEST(PlatformWriteAll, EveryByteArrivesThoughSignalsInterruptTheWrites) {
  // A handler without SA_RESTART, so a write blocked on a full pipe ends with EINTR.
  struct sigaction action{}, old{};
  action.sa_handler = count_interruption;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART, so a write blocked on a full pipe returns EINTR instead of restarting.
  action.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Many times what the pipe holds, in a pattern that shows a byte lost or repeated.
  std::string data(1u << 20, '\0');
  // 251 is prime, so the pattern (i = 36 gives 252 % 251 = 1) does not line up with 4096-byte
  // reads and a lost or repeated block shows.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Zero means end of file, which comes only after the write end is closed.
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      // Slowly, so the writer keeps waiting on a full pipe.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  // This thread writes and stays alive until the signals stop.
  const pthread_t writer = ::pthread_self();
  std::atomic<bool> done{false};
  // Signals go to the main thread only, so what they interrupt is write_all's write.
  std::thread signaller([&] {
    while (!done.load()) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  auto written = write_all(fds[1], data);
  // The signaller stops and is joined before the write end closes, letting the reader reach end of
  // file.
  done = true;
  signaller.join();
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(written.ok()) << written.error().message;
  // At least one handled signal shows the EINTR path was taken.
  EXPECT_GT(interruptions.load(), 0);
  EXPECT_EQ(got.size(), data.size());
  // == inside EXPECT_TRUE, so a failure does not print two megabyte strings.
  EXPECT_TRUE(got == data);
}

TEST(PlatformEnv, HomeDirPrefersHome) {
  // Saved so HOME, set or unset, is put back as it was.
  const auto saved = get_env("HOME");
  ::setenv("HOME", "/some/home", 1);
  EXPECT_EQ(*home_dir(), "/some/home");
  ::setenv("HOME", "", 1);
  // An empty HOME counts as set, but home_dir passes over it; the account may have no entry, so
  // only a success is checked.
  auto fallback = home_dir();  // the account's entry, when there is one
  if (fallback.ok()) {
    EXPECT_FALSE(fallback->empty());
  }
  if (saved)
    ::setenv("HOME", saved->c_str(), 1);
  else
    ::unsetenv("HOME");
}

}  // namespace
}  // namespace tarmel::platform

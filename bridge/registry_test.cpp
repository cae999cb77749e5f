/*
 * Exercises the registry file through its public calls, in a fresh temporary directory for each
 * test. Each test's config subdirectory stays absent until a call or the held() helper creates it.
 * The tests check the file's bytes, modes and error messages, and that a registry that does not
 * parse is never overwritten. They also check that the lock serializes writers across threads and
 * gives up after its wait, and that stale temporary files are swept only when their name matches
 * the writers' exact pattern. An update that takes the lock itself must not run while a held()
 * lock is kept in scope, or it waits out its limit and fails.
 */
#include "bridge/registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "platform/fs.hpp"
#include "testing/planted.hpp"

namespace tarmel::bridge::registry {
namespace {

namespace fs = std::filesystem;

// Builds a fully filled entry so equality checks compare every field; with no socket given the
// path is /s/DEVICE.sock, which the removal tests pass back as the matching socket.
BridgeRegistryEntry entry(std::string device, std::uint32_t pid, std::string socket = "") {
  BridgeRegistryEntry e;
  e.device_id = device;
  e.socket_path = socket.empty() ? "/s/" + device + ".sock" : socket;
  e.protocol_version = 2;
  e.extension_version = "1.0";
  e.platform = "macos";
  e.browser = "chrome";
  e.pid = pid;
  e.created_at = 1;
  e.updated_at = 2;
  e.auth_token = "t-" + device;
  return e;
}

// Flattens entries to "device/pid" strings in file order, so order and process id show in one
// vector comparison, e.g. {"B/2", "A/3"}.
std::vector<std::string> devices(const BridgeRegistry& r) {
  std::vector<std::string> out;
  for (const auto& e : r.entries) out.push_back(e.device_id + "/" + std::to_string(e.pid));
  return out;
}

class BridgeRegistryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = platform::create_unique_dir(platform::temp_dir(), "registry-test-");
    ASSERT_TRUE(d.ok());
    root_ = *d;
    // dir_ is not created here: tests that need a missing directory rely on it staying absent
    // until an update or held() makes it.
    dir_ = (fs::path(root_) / "config").string();
    file_ = dir_ + "/bridge-registry.json";
  }
  void TearDown() override { fs::remove_all(root_); }
  BridgeRegistry read() {
    auto r = read_registry_from_path(file_);
    EXPECT_TRUE(r.ok()) << r.error().message;
    // A failed read has already been reported by the EXPECT_TRUE above; the empty registry only
    // lets the test continue.
    return r.ok() ? *r : BridgeRegistry{};
  }
  // The lock every writer holds, its directory made first.
  platform::FileLock held() {
    fs::create_directories(dir_);
    auto lock = lock_registry(dir_);
    if (!lock.ok() || !*lock) {
      ADD_FAILURE() << "no registry lock";
      // Aborts instead of returning, since the function must return a FileLock and has none to
      // give, and no write may go on without one.
      std::abort();
    }
    return std::move(**lock);
  }
  mode_t mode_of(const std::string& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file type, so results
    // compare with plain octal modes such as 0600.
    return st.st_mode & 07777;
  }
  std::string root_, dir_, file_;
};

TEST_F(BridgeRegistryFile, FirstUpsertCreatesAPrivateFileWithVersion1) {
  // With the umask cleared, the modes checked below are the ones the code itself asks for, not
  // ones the process mask narrowed.
  const mode_t old = ::umask(0);
  ASSERT_TRUE(upsert_registry_entry_in_dir(dir_, entry("A", 10)).ok());
  ::umask(old);
  EXPECT_EQ(read(), (BridgeRegistry{1, {entry("A", 10)}}));
  EXPECT_EQ(mode_of(dir_), 0700u);
  EXPECT_EQ(mode_of(file_), 0600u);
  EXPECT_EQ(mode_of(dir_ + "/bridge-registry.json.lock"), 0600u);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Only the registry and its lock remain: a successful write leaves no temporary file behind.
  EXPECT_EQ(names, (std::vector<std::string>{"bridge-registry.json", "bridge-registry.json.lock"}));
  // Pretty, two-space indented, no line break at the end.
  const std::string text = *platform::read_file(file_);
  // The 34 characters cover the opening brace, the version line, the entries key and bracket, and
  // the first space of the first entry's indentation.
  EXPECT_EQ(text.substr(0, 34), "{\n  \"version\": 1,\n  \"entries\": [\n ");
  EXPECT_EQ(text.back(), '}');
}

TEST_F(BridgeRegistryFile, UpsertReplacesTheDevicesEntryAtTheEndAndKeepsTheVersion) {
  // A version other than 1 shows that an upsert keeps the version it read instead of writing a
  // fresh registry.
  ASSERT_TRUE(write_registry_to_dir(dir_, BridgeRegistry{7, {entry("A", 1), entry("B", 2)}}, held()).ok());
  ASSERT_TRUE(upsert_registry_entry_in_dir(dir_, entry("A", 3)).ok());
  const auto r = read();
  EXPECT_EQ(r.version, 7u);
  // A's old entry is dropped from the front and the new one appended, so a device's newest host is
  // last.
  EXPECT_EQ(devices(r), (std::vector<std::string>{"B/2", "A/3"}));
}

TEST_F(BridgeRegistryFile, RemovalMatchesDeviceSocketAndPidTogether) {
  auto other_socket = entry("A", 1, "/elsewhere.sock");
  // The two identical entries show that removal drops every match, not only the first; the entry
  // with another socket shows that all three keys must agree.
  ASSERT_TRUE(write_registry_to_dir(dir_, BridgeRegistry{1, {entry("A", 1), entry("B", 2), entry("A", 1), other_socket}}, held())
                  .ok());
  // Another process id: the newer host's entry stays, nothing is rewritten.
  const std::string before = *platform::read_file(file_);
  EXPECT_EQ(*remove_registry_entry_in_dir(dir_, "A", "/s/A.sock", 99), false);
  EXPECT_EQ(*platform::read_file(file_), before);
  // Both identical entries go; the one with another socket path stays.
  EXPECT_EQ(*remove_registry_entry_in_dir(dir_, "A", "/s/A.sock", 1), true);
  EXPECT_EQ(read().entries, (std::vector<BridgeRegistryEntry>{entry("B", 2), other_socket}));
}

TEST_F(BridgeRegistryFile, AMissingRegistryIsEmptyAndABadOneIsNeverOverwritten) {
  EXPECT_EQ(read(), (BridgeRegistry{1, {}}));
  // With no directory there is no registry to lock, and removal reports false instead of failing.
  EXPECT_EQ(*remove_registry_entry_in_dir(dir_, "A", "/s", 1), false);
  EXPECT_FALSE(fs::exists(dir_));  // removal creates nothing

  ASSERT_TRUE(platform::create_private_dir(dir_).ok());
  // One text is not JSON; the other is JSON without the entries field. Both must be refused by
  // upsert and removal, and the file left byte for byte.
  for (std::string bad : {"{not json", "{\"version\":1}"}) {
    ASSERT_TRUE(platform::write_file_atomic(file_, bad).ok());
    auto up = upsert_registry_entry_in_dir(dir_, entry("A", 1));
    ASSERT_FALSE(up.ok());
    EXPECT_FALSE(remove_registry_entry_in_dir(dir_, "A", "/s/A.sock", 1).ok());
    EXPECT_EQ(*platform::read_file(file_), bad);
  }
  // The file is named, then the reader's error; the host's and the clients' messages
  // and the upsert's refusal all carry it.
  const std::string named = "read bridge registry " + file_ + ": ";
  // The reader's position is column 13, the last character of the 13-character text {"version":1}.
  EXPECT_EQ(read_registry_from_path(file_).error().message, named + "missing field `entries` at line 1 column 13");
  EXPECT_EQ(upsert_registry_entry_in_dir(dir_, entry("A", 1)).error().message,
            named + "missing field `entries` at line 1 column 13");
  ASSERT_TRUE(platform::write_file_atomic(file_, "").ok());
  // An empty file is a parse error at column 0, unlike a missing file, which reads as an empty
  // registry.
  EXPECT_EQ(read_registry_from_path(file_).error().message, named + "EOF while parsing a value at line 1 column 0");

  fs::remove(file_);
  // A directory at the registry's path makes the read fail in the system call, so both the
  // system's message and its errno pass through.
  fs::create_directory(file_);
  auto unreadable = read_registry_from_path(file_);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message, named + platform::Error::os(EISDIR).message);
  EXPECT_EQ(unreadable.error().code, EISDIR);
}

TEST_F(BridgeRegistryFile, NothingPlantedBesideTheRegistryStopsAWrite) {
  ASSERT_TRUE(platform::create_private_dir(dir_).ok());
  // True only when the registry reads and holds an entry of that device; a read error counts as
  // absent.
  const auto has = [&](const char* device) {
    auto r = read_registry_from_path(file_);
    return r.ok() && std::any_of(r->entries.begin(), r->entries.end(),
                                 [&](const BridgeRegistryEntry& e) { return e.device_id == device; });
  };
  const auto ok = [](const platform::Result<void>& r) {
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok();
  };
  // Each lambda reports whether its operation succeeded and left the registry as expected; the
  // rewrite takes its own lock through held() inside the lambda, so that lock lasts only for that
  // write.
  tarmel::testing::expect_writes_past_planted_things(
      {{"an upsert", file_, [&] { return ok(upsert_registry_entry_in_dir(dir_, entry("A", 1))) && has("A"); }},
       {"a removal", file_,
        [&] {
          if (!ok(upsert_registry_entry_in_dir(dir_, entry("A", 1)))) return false;
          auto removed = remove_registry_entry_in_dir(dir_, "A", "/s/A.sock", 1);
          EXPECT_TRUE(removed.ok()) << removed.error().message;
          return removed.ok() && *removed && !has("A");
        }},
       {"a rewrite", file_, [&] { return ok(write_registry_to_dir(dir_, BridgeRegistry{1, {entry("B", 2)}}, held())) && has("B"); }}},
      root_);
  // After the last write the registry still has mode 0600.
  EXPECT_EQ(mode_of(file_), 0600u);
}

TEST_F(BridgeRegistryFile, AFailedWriteNamesTheFileItFailedOn) {
  // A non-empty directory at the registry's path makes the final rename fail after the temporary
  // file was written.
  fs::create_directories(fs::path(file_) / "inside");
  auto w = write_registry_to_dir(dir_, BridgeRegistry{1, {entry("A", 1)}}, held());
  ASSERT_FALSE(w.ok());
  // The expected text is built from the error's own code, so the test pins the wording and the
  // file named rather than which errno the system chose.
  EXPECT_EQ(w.error().message, "write registry: replace " + file_ + ": " + platform::Error::os(w.error().code).message);
}

TEST_F(BridgeRegistryFile, ConcurrentUpsertsKeepEveryEntry) {
  std::vector<std::thread> threads;
  // Eight threads write eighty distinct devices. Each upsert reads, changes and rewrites the whole
  // file, so an update made outside the lock would lose another thread's entry and the count would
  // fall below 80.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(upsert_registry_entry_in_dir(dir_, entry("d" + std::to_string(t * 10 + i), 1)).ok());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(read().entries.size(), 80u);
}

TEST_F(BridgeRegistryFile, AnUpdateWaitsForTheLockOnlySoLong) {
  ASSERT_TRUE(upsert_registry_entry_in_dir(dir_, entry("A", 1)).ok());
  const std::string before = *platform::read_file(file_);
  const std::string named = "lock registry " + dir_ + "/bridge-registry.json.lock: another process holds it (waited 300 ms)";
  {
    auto other = held();  // a descriptor of its own: to flock, another holder
    // A 300 ms limit and no give_up callback: the update fails on the time limit alone, and the
    // message reports the configured wait.
    const LockWait short_wait{std::chrono::milliseconds(300), nullptr};
    auto up = upsert_registry_entry_in_dir(dir_, entry("B", 2), short_wait);
    ASSERT_FALSE(up.ok());
    EXPECT_EQ(up.error().message, named);
    auto removed = remove_registry_entry_in_dir(dir_, "A", "/s/A.sock", 1, short_wait);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message, named);
    // Neither failed update touched the registry.
    EXPECT_EQ(*platform::read_file(file_), before);
  }
  // With `other` out of scope the default wait succeeds, and B is appended after A.
  EXPECT_TRUE(upsert_registry_entry_in_dir(dir_, entry("B", 2)).ok());
  EXPECT_EQ(devices(read()), (std::vector<std::string>{"A/1", "B/2"}));
}

// A writer killed between creating its temporary file and the rename leaves it; the
// next holder of the lock knows no writer is running and removes it. Names no writer
// of ours makes, and anything but a regular file, stay.
TEST_F(BridgeRegistryFile, TemporaryFilesLeftByDeadWritersGoUnderTheLock) {
  // The one name below that gets removed: the registry's name, .tmp. and 16 lowercase hex digits.
  const std::string leftover = file_ + ".tmp.0123456789abcdef";
  // Each differs from the swept name in one way: 4 digits, uppercase hex, 15 or 17 digits, or
  // another file's name.
  const std::vector<std::string> not_ours_files = {file_ + ".tmp.4242", file_ + ".tmp.0123456789ABCDEF",
                                                   file_ + ".tmp.0123456789abcde", file_ + ".tmp.0123456789abcdef0",
                                                   dir_ + "/other.json.tmp.0123456789abcdef"};
  // A directory and a symlink with a matching name must stay too: only regular files are swept.
  const std::string not_ours_dir = file_ + ".tmp.fedcba9876543210";
  const std::string not_ours_link = file_ + ".tmp.00112233445566ff";
  const std::vector<std::pair<const char*, std::function<void()>>> updates = {
      {"an upsert", [&] { EXPECT_TRUE(upsert_registry_entry_in_dir(dir_, entry("A", 1)).ok()); }},
      {"a removal", [&] { EXPECT_TRUE(remove_registry_entry_in_dir(dir_, "A", "/s/A.sock", 1).ok()); }},
      {"the lock alone", [&] { EXPECT_TRUE(lock_registry(dir_).ok()); }},
  };
  for (const auto& [what, update] : updates) {
    SCOPED_TRACE(what);
    fs::create_directories(dir_);
    // A half-written registry, as a writer killed mid-write would leave it.
    std::ofstream(leftover) << "{\"version\": 1, \"entr";
    for (const auto& f : not_ours_files) std::ofstream(f) << "planted";
    fs::create_directories(not_ours_dir + "/inside");
    // The link's target never exists, so the checks use symlink_status to see the link itself.
    fs::create_symlink(root_ + "/victim", not_ours_link);
    update();
    EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
    for (const auto& f : not_ours_files) EXPECT_EQ(tarmel::testing::file_bytes(f), "planted") << f;
    EXPECT_TRUE(fs::exists(not_ours_dir + "/inside"));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(not_ours_link)));
    // Removed so that the next round's create_symlink, which throws when the path exists, can run
    // again.
    fs::remove(not_ours_link);
  }
}

TEST_F(BridgeRegistryFile, ConfigDirFromTheEnvironment) {
  ::setenv("TARMEL_WEB_CONFIG_DIR", dir_.c_str(), 1);
  // read_registry and the plain upsert and removal use the directory named by
  // TARMEL_WEB_CONFIG_DIR, here the test's own.
  ASSERT_TRUE(upsert_registry_entry(entry("A", 5)).ok());
  EXPECT_EQ(devices(*read_registry()), std::vector<std::string>{"A/5"});
  EXPECT_EQ(*remove_registry_entry("A", "/s/A.sock", 5), true);
  EXPECT_TRUE(read_registry()->entries.empty());
}

}  // namespace
}  // namespace tarmel::bridge::registry

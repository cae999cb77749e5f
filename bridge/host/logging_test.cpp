/*
 * Drives the bridge log only through its public calls and checks what lands in logs/bridge.log
 * under a fresh configuration directory. Each test points TARMEL_WEB_CONFIG_DIR at a new directory
 * under /tmp, logs events, then splits the file back into lines. The cases cover the line format,
 * the private modes of the file and its directories, refusal of links and non-files planted at the
 * path, reopening after rotation or removal, failures reported on standard error, lines cut short,
 * concurrent writers and the selection snapshot. The log keeps its file open in one process-wide
 * object, so a test that moves or removes files relies on each event looking at the path again.
 */
#include "bridge/host/logging.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "platform/fs.hpp"
#include "testing/file_size_limit.hpp"

namespace tarmel::bridge::host::logging {
namespace {

namespace fs = std::filesystem;
using json::JsonValue;

// Used only on text the tests build as valid JSON, since the parse result is dereferenced without
// looking at its status.
JsonValue parse(std::string_view text) { return std::move(*json::parse(text)); }

class BridgeLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // A unique directory per test, so no test sees another's log or leftover links.
    root_ = *platform::create_unique_dir("/tmp", "log-test-");
    // Left absent on purpose: the first event must create it, and the tests check that it comes
    // out 0700.
    config_ = root_ + "/config";
    ::setenv("TARMEL_WEB_CONFIG_DIR", config_.c_str(), 1);
  }
  // Removes planted links and victims too; the environment variable stays set but the next SetUp
  // overwrites it.
  void TearDown() override { fs::remove_all(root_); }
  // Splits on line feeds only; a missing file gives no lines, so a test that expects failure can
  // still call this.
  std::vector<std::string> lines() {
    auto text = platform::read_file(config_ + "/logs/bridge.log");
    std::vector<std::string> out;
    if (!text) return out;
    std::size_t start = 0, nl;
    while ((nl = text->find('\n', start)) != std::string::npos) {
      out.push_back(text->substr(start, nl - start));
      start = nl + 1;
    }
    // Every complete log ends in a line feed, because append_bridge_log adds one to each line;
    // text after the last feed means a cut line.
    EXPECT_EQ(start, text->size()) << "the last line is unfinished";
    return out;
  }
  mode_t mode_of(const std::string& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // stat follows links, so a configuration directory reached through a link reports its target's
    // mode.
    return st.st_mode & 07777;
  }
  std::string root_, config_;
};

TEST_F(BridgeLog, LinesAreCompactSortedAndPrivate) {
  // With a umask of 0 the modes seen below come from the code alone, not from the umask narrowing
  // them.
  const mode_t old = ::umask(0);
  JsonValue e = event("native_host.stopped");
  for (const char* k : {"socketRemoved", "registered", "pid", "deviceId", "registryRemoved", "socketPath", "reason"})
    e.set(k, JsonValue(1));
  e.set("ts", JsonValue("replaced"));
  // Byte order puts deviceId before event before pid, and socketRemoved just before ts; the number
  // stamped into `ts` replaces the string.
  log_bridge_event(std::move(e));
  // A non-object is written as it stands, without a `ts`.
  log_bridge_event(JsonValue("not an object"));
  ::umask(old);
  const auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  const std::string front =
      "{\"deviceId\":1,\"event\":\"native_host.stopped\",\"pid\":1,\"reason\":1,\"registered\":1,\"registryRemoved\":1,"
      "\"socketPath\":1,";
  EXPECT_EQ(l[0].substr(0, front.size()), front);
  EXPECT_NE(l[0].find(",\"socketRemoved\":1,\"ts\":"), std::string::npos);
  EXPECT_EQ(l[0].find("replaced"), std::string::npos);
  EXPECT_EQ(l[1], "\"not an object\"");
  EXPECT_EQ(mode_of(config_), 0700u);
  EXPECT_EQ(mode_of(config_ + "/logs"), 0700u);
  EXPECT_EQ(mode_of(config_ + "/logs/bridge.log"), 0600u);
}

TEST_F(BridgeLog, AFailedWriteIsReportedAndNothingElse) {
  // openat with O_WRONLY on a directory fails with EISDIR, reported under the "append" step with
  // the file's path.
  fs::create_directories(config_ + "/logs/bridge.log");
  ::testing::internal::CaptureStderr();
  log_bridge_event(event("x"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Exactly one stderr line, starting with the fixed prefix, and nothing written to any log.
  EXPECT_EQ(err.rfind("tarmel bridge log write failed: append ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');
}

// Each event finds its file anew: a log removed while the host runs comes back with
// its private modes, and a configuration directory set elsewhere takes the next line.
TEST_F(BridgeLog, EveryEventFindsItsFileAgain) {
  log_bridge_event(event("first"));
  // The open file's path no longer exists, so the lstat before the next line fails and the whole
  // chain (directories 0700, file 0600) is made again.
  fs::remove_all(config_);
  log_bridge_event(event("second"));
  auto l = lines();
  // One line only: "first" went to the file removed with the tree.
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NE(l[0].find("\"second\""), std::string::npos);
  EXPECT_EQ(mode_of(config_), 0700u);
  EXPECT_EQ(mode_of(config_ + "/logs"), 0700u);
  EXPECT_EQ(mode_of(config_ + "/logs/bridge.log"), 0600u);

  fs::remove(config_ + "/logs/bridge.log");
  // A new file at the path gets this line alone, so the count stays one.
  log_bridge_event(event("third"));
  EXPECT_EQ(lines().size(), 1u);

  const std::string other = root_ + "/other";
  ::setenv("TARMEL_WEB_CONFIG_DIR", other.c_str(), 1);
  // A different configuration directory makes the log recompute its paths and close the old file,
  // so the old log keeps its single line.
  log_bridge_event(event("fourth"));
  auto moved = platform::read_file(other + "/logs/bridge.log");
  ASSERT_TRUE(moved.ok());
  EXPECT_NE(moved->find("\"fourth\""), std::string::npos);
  EXPECT_EQ(lines().size(), 1u);
}

// Whatever was there before, the log ends up private: a new file is 0600 in a logs
// directory that already exists, and wider modes left by someone else are narrowed.
TEST_F(BridgeLog, TheLogAndItsDirectoryEndUpPrivate) {
  const std::string logs = config_ + "/logs", file = logs + "/bridge.log";
  struct Case {
    mode_t dir;
    std::optional<mode_t> existing_file;
  } cases[] = {{0700, std::nullopt}, {0777, std::nullopt}, {0755, 0644}, {0700, 0666}, {0711, 0600},
               // others' bits alone
               {0705, std::nullopt}, {0701, 0604}};
  const mode_t old = ::umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.dir << " " << c.existing_file.value_or(0));
    fs::remove_all(config_);
    fs::create_directories(logs);
    ASSERT_EQ(::chmod(logs.c_str(), c.dir), 0);
    if (c.existing_file) {
      ASSERT_TRUE(platform::write_file_atomic(file, "{\"event\":\"old\"}\n", *c.existing_file).ok());
      ASSERT_EQ(::chmod(file.c_str(), *c.existing_file), 0);
    }
    log_bridge_event(event("x"));
    EXPECT_EQ(mode_of(logs), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    // The old line written before the event is kept, never cut back, so an existing file gives two
    // lines.
    EXPECT_EQ(lines().size(), c.existing_file ? 2u : 1u);
  }
  ::umask(old);
}

// The file stays open between events, yet every line goes to the file the path names:
// after a rotation (the log renamed away) or a removal the next line starts a new file,
// and a link planted in its place gets nothing.
TEST_F(BridgeLog, RotatedOrRemovedLogsStartAgainAtThePath) {
  const std::string file = config_ + "/logs/bridge.log";
  // Every line must parse as an object with an `event` string, so a joined or cut line would fail
  // here.
  auto names_in = [](const std::string& path) {
    std::vector<std::string> names;
    auto text = platform::read_file(path);
    if (!text) return names;
    for (std::size_t at = 0, nl; (nl = text->find('\n', at)) != std::string::npos; at = nl + 1)
      names.emplace_back(parse(text->substr(at, nl - at)).find("event")->as_string());
    return names;
  };
  log_bridge_event(event("a"));
  log_bridge_event(event("b"));
  // A rename keeps the inode but the lstat of the path fails, so the next event opens a new file
  // instead of writing into the rotated one.
  fs::rename(file, file + ".1");
  log_bridge_event(event("c"));
  EXPECT_EQ(names_in(file + ".1"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names_in(file), (std::vector<std::string>{"c"}));
  EXPECT_EQ(mode_of(file), 0600u);

  fs::remove(file);
  log_bridge_event(event("d"));
  EXPECT_EQ(names_in(file), (std::vector<std::string>{"d"}));

  fs::rename(file, file + ".2");
  // O_NOFOLLOW makes the open fail with ELOOP, whose text is checked below; the link's target is
  // never created.
  fs::create_symlink(root_ + "/target", file);
  ::testing::internal::CaptureStderr();
  log_bridge_event(event("e"));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Too many levels of symbolic links"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ + "/target"));
  EXPECT_EQ(names_in(file + ".2"), (std::vector<std::string>{"d"}));
}

// What cannot be written costs one line on standard error naming the step and the path
// that failed, and the next event is tried afresh.
TEST_F(BridgeLog, FailuresNameTheStepAndThePath) {
  const std::string logs = config_ + "/logs", file = logs + "/bridge.log";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected;
    const char* needs = nullptr;  // a device the case cannot do without
  } cases[] = {
      {"the file is a directory", [&] { fs::create_directories(file); },
       "append " + file + ": Is a directory (os error 21)"},
      {"the logs directory is a file", [&] {
         fs::create_directories(config_);
         EXPECT_TRUE(platform::write_file_atomic(logs, "x").ok());
       },
       "create " + logs + ": Not a directory (os error 20)"},
      {"the configuration directory is a file", [&] { EXPECT_TRUE(platform::write_file_atomic(config_, "x").ok()); },
       "create " + logs + ": Not a directory (os error 20)"},
      {"a symbolic link planted at the path", [&] {
         fs::create_directories(logs);
         fs::create_symlink(root_ + "/target", file);
       },
       "append " + file + ": Too many levels of symbolic links (os error 40)"},
      {"a pipe planted at the path", [&] {
         fs::create_directories(logs);
         ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
       },
       "append " + file + ": No such device or address (os error 6)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_);
    if (c.needs != nullptr && !fs::exists(c.needs)) continue;
    c.arrange();
    for (int i = 0; i < 2; ++i) {
      ::testing::internal::CaptureStderr();
      log_bridge_event(event("x"));
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tarmel bridge log write failed: " + c.expected + "\n");
    }
  }
  // The link's target got nothing.
  EXPECT_FALSE(fs::exists(root_ + "/target"));

  // A write that fails after the open: the file may grow no further (and standard
  // error, captured into a small file, still can).
  fs::remove_all(config_);
  JsonValue first = event("before the limit");
  // The first line alone is about 8 KiB, already past the 4096-byte limit set below, so the next
  // append cannot add a byte.
  first.set("pad", JsonValue(std::string(8192, 'p')));
  log_bridge_event(std::move(first));
  ASSERT_EQ(lines().size(), 1u);
  // SIGXFSZ would otherwise kill the process when the limit is passed; ignored, the write fails
  // with EFBIG instead.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string failed[2];
  for (auto& err : failed) {
    ::testing::internal::CaptureStderr();
    log_bridge_event(event("x"));
    err = ::testing::internal::GetCapturedStderr();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  ::signal(SIGXFSZ, old_handler);
  for (const auto& err : failed)
    EXPECT_EQ(err, "tarmel bridge log write failed: append " + file + ": File too large (os error 27)\n");
  // With the limit restored and the tree removed, the next event starts a fresh file with one
  // line.
  fs::remove_all(config_);
  log_bridge_event(event("y"));
  EXPECT_EQ(lines().size(), 1u);
}

// Every name under a directory with its content (or link target) and mode.
std::map<std::string, std::string> contents_of(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(fs::symlink_status(dir))) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // symlink_status keeps links unfollowed, so a link appears as its target path and mode rather
    // than as what it leads to.
    const auto mode = static_cast<unsigned>(fs::symlink_status(e.path()).permissions());
    std::string what = std::to_string(mode) + " ";
    if (e.is_symlink()) what += "-> " + fs::read_symlink(e.path()).string();
    else if (auto text = platform::read_file(e.path()); text) what += *text;
    out[e.path().string()] = what;
  }
  // The directory's own mode is recorded too, so a narrowing to 0700 would show as a change.
  out[dir] = std::to_string(static_cast<unsigned>(fs::status(dir).permissions()));
  return out;
}

// A link in place of the logs directory is refused as one at the file is, whether it
// was there before the first event or came while the file was open, and wherever it
// leads: its target gets nothing (no file, no line, no narrowed mode) and the next
// event, once the link is gone, is written as ever. The configuration directory
// itself may be reached through a link.
TEST_F(BridgeLog, ALinkInPlaceOfTheLogsDirectoryIsRefused) {
  const std::string logs = config_ + "/logs", victim = root_ + "/victim";
  struct Case {
    const char* name;
    std::string target;
    bool victim_log;   // a bridge.log waiting there
    bool open_before;  // the log written (and kept open) before the link came
  } cases[] = {
      {"to a directory", victim, false, false},
      {"to a directory with a bridge.log", victim, true, false},
      {"to nowhere", victim + "/missing", false, false},
      {"while the log is open, to a directory", victim, false, true},
      {"while the log is open, to a directory with a bridge.log", victim, true, true},
  };
  const std::string refused =
      "tarmel bridge log write failed: open " + logs + ": Too many levels of symbolic links (os error 40)\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_);
    fs::remove_all(victim);
    fs::create_directories(victim);
    // 0755 so that any narrowing of the victim would be visible in contents_of.
    fs::permissions(victim, fs::perms(0755));
    if (c.victim_log) {
      ASSERT_TRUE(platform::write_file_atomic(victim + "/bridge.log", "{\"event\":\"theirs\"}\n", 0644).ok());
    }
    if (c.open_before) {
      log_bridge_event(event("before"));
      ASSERT_EQ(lines().size(), 1u);
      // With the log open, its directory is replaced by a link: the next lstat either fails or,
      // through the link to a victim's bridge.log, finds another inode; both close the file and
      // reopen, where the link is refused.
      fs::remove_all(logs);
    }
    fs::create_directories(config_);
    fs::create_symlink(c.target, logs);
    const auto before = contents_of(victim);
    for (int i = 0; i < 2; ++i) {
      ::testing::internal::CaptureStderr();
      log_bridge_event(event("x"));
      // Refused at the "open" step with ELOOP, whether the link's target exists or not.
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), refused);
    }
    EXPECT_EQ(contents_of(victim), before);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(logs)));

    fs::remove(logs);
    log_bridge_event(event("after"));
    const auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_NE(l[0].find("\"after\""), std::string::npos);
    EXPECT_EQ(mode_of(logs), 0700u);
  }

  // The configuration directory through a link: followed, the logs made in its target.
  fs::remove_all(config_);
  const std::string real = root_ + "/real";
  fs::create_directories(real);
  // O_NOFOLLOW covers only the last component of the path, so a link at the configuration
  // directory is followed and the logs are made in its target.
  fs::create_symlink(real, config_);
  ::testing::internal::CaptureStderr();
  log_bridge_event(event("linked"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto text = platform::read_file(real + "/logs/bridge.log");
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("\"linked\""), std::string::npos);
  EXPECT_EQ(mode_of(real + "/logs"), 0700u);
}

// A line cut short (a full disk, here the file-size limit; or another host's line,
// left unfinished) is never joined to the next: each later line is one object on a
// line of its own, and nothing is cut back or lost.
TEST_F(BridgeLog, ALineCutShortIsNotJoinedToTheNext) {
  const std::string file = config_ + "/logs/bridge.log";
  const std::string theirs = R"({"event":"theirs","pad":"cut sho)";
  struct Case {
    const char* name;
    std::function<void()> cut;
    std::function<void(const std::string&)> check_fragment;
  } cases[] = {
      {"this host's line, on a full disk",
       [&] {
         JsonValue e = event("cut");
         e.set("pad", JsonValue(std::string(8192, 'p')));
         const auto size = fs::file_size(file);
         ::testing::internal::CaptureStderr();
         {
           // With the limit 1000 bytes past the current size, the 8 KiB line is cut after exactly
           // 1000 bytes, as the fragment check expects.
           testing::FileSizeLimit limit(size + 1000);
           ASSERT_TRUE(limit.ok());
           log_bridge_event(std::move(e));
         }
         EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                   "tarmel bridge log write failed: append " + file + ": File too large (os error 27)\n");
       },
       [](const std::string& fragment) {
         EXPECT_EQ(fragment.size(), 1000u);
         EXPECT_EQ(fragment.rfind(R"({"event":"cut","pad":"ppp)", 0), 0u) << fragment.substr(0, 40);
       }},
      {"another host's line, left unfinished",
       [&] { ASSERT_TRUE(platform::append_file(file, theirs).ok()); },
       [&](const std::string& fragment) { EXPECT_EQ(fragment, theirs); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_);
    log_bridge_event(event("before"));
    c.cut();
    // The last byte read is not a line feed, so this line is written after one; "last" then checks
    // no extra feed follows a whole line.
    log_bridge_event(event("after"));
    log_bridge_event(event("last"));
    const auto l = lines();
    EXPECT_EQ(l.size(), 4u);
    if (l.size() != 4u) continue;
    c.check_fragment(l[1]);
    std::vector<std::string> names;
    for (std::size_t i : {0, 2, 3}) {
      auto v = json::parse(l[i]);
      ASSERT_TRUE(v.ok() && v->is_object()) << l[i];
      names.emplace_back(v->find("event")->as_string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"before", "after", "last"}));
  }
}

TEST_F(BridgeLog, ConcurrentEventsKeepWholeLines) {
  std::vector<std::thread> threads;
  // Eight threads of 125 events each, 1000 lines, each thread with its own pad length and letter;
  // the log's mutex keeps appends from interleaving.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 125; ++i) {
        JsonValue e = event("many");
        e.set("pad", JsonValue(std::string(300 + t * 97, 'a' + t)));
        log_bridge_event(std::move(e));
      }
    });
  for (auto& t : threads) t.join();
  const auto l = lines();
  ASSERT_EQ(l.size(), 1000u);
  for (const auto& line : l) ASSERT_TRUE(json::parse(line).ok()) << line;
}

protocol::LocalBridgeResponse listing(const std::string& recent, std::uint32_t count = 8) {
  // The listing's own count is 0 while the diagnostics carry `count`, so the snapshot's count must
  // come from the diagnostics.
  return protocol::LocalBridgeResponse{
      true,
      parse(R"({"generatedAt":1,"count":0,"sessions":[],"selectionDiagnostics":{"generatedAt":1,"count":)" + std::to_string(count) +
            R"(,"recent":[)" + recent + "]}}"),
      std::nullopt};
}

// No url or title, so those keys come out null in the snapshot.
std::string entry(int at, const std::string& event, const std::string& details = "") {
  return R"({"at":)" + std::to_string(at) + R"(,"event":")" + event + R"(","message":"m)" + std::to_string(at) + "\"" +
         (details.empty() ? "" : ",\"details\":" + details) + "}";
}

TEST_F(BridgeLog, SelectionSnapshotKeepsTheLatestFiveNewestFirst) {
  std::string recent;
  for (int i = 1; i <= 8; ++i) recent += (i > 1 ? "," : "") + entry(i, "select");
  // Event names match exactly, so "Select", "brush " and "hover" are skipped; walking from the
  // newest, entries 8, 7, 6, 5 and 4 are kept.
  recent += "," + entry(9, "Select") + "," + entry(10, "brush ") + "," + entry(11, "hover");
  log_selection_diagnostics_for_response("listSessions", listing(recent));
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  auto v = parse(l[0]);
  EXPECT_EQ(v.find("event")->as_string(), "selection_diagnostics.snapshot");
  // The diagnostics' count (8), not the eleven entries sent.
  EXPECT_EQ(v.find("count")->as_u64(), 8u);
  EXPECT_EQ(v.find("request")->as_string(), "listSessions");
  const auto& kept = v.find("recent")->as_array();
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(json::to_compact(kept[0]),
            R"({"at":8,"details":null,"event":"select","message":"m8","title":null,"url":null})");
  EXPECT_EQ(kept[4].find("at")->as_u64(), 4u);
}

TEST_F(BridgeLog, SelectionDetailsAreCompacted) {
  std::string regions;
  for (int i = 0; i < 20; ++i)
    regions += (i ? "," : "") + std::string(R"({"id":"r)") + std::to_string(i) + R"(","kind":"k","extra":1})";
  const std::string details = R"({"selectedCount":2,"selectedIds":["a"],"other":1,"selectedRegions":[)" + regions +
                              R"(],"focusSet":{"id":"f","createdFrom":"x","junk":2}})";
  const JsonValue compact = summarize_selection_debug_details(parse(details));
  // Twenty regions are cut to the first twelve, each reduced to its six keys with absent ones
  // null.
  EXPECT_EQ(compact.find("selectedRegions")->as_array().size(), 12u);
  EXPECT_EQ(json::to_compact(compact.find("selectedRegions")->as_array()[0]),
            R"({"bounds":null,"granularity":null,"id":"r0","kind":"k","role":null,"text":null})");
  EXPECT_EQ(json::to_compact(*compact.find("focusSet")),
            R"({"createdFrom":"x","id":"f","includeRegionIds":null,"preferredGranularity":null})");
  EXPECT_EQ(compact.find("touchedCount")->is_null(), true);
  EXPECT_EQ(compact.find("other"), nullptr);
  EXPECT_TRUE(summarize_selection_debug_details(std::nullopt).is_null());
  // An empty details object still yields every key, null, and an empty region list, unlike no
  // details at all.
  EXPECT_EQ(json::to_compact(summarize_selection_debug_details(parse("{}"))),
            R"({"focusSet":null,"selectedCount":null,"selectedIds":null,"selectedRegions":[],"touchedCount":null,"touchedIds":null})");
}

TEST_F(BridgeLog, NoSnapshotUnlessADirectListingSucceededWithDiagnostics) {
  // Each of these is skipped: a kind other than listSessions, a listing without diagnostics, data
  // that is not a listing, and a failed response.
  log_selection_diagnostics_for_response("batch", listing(entry(1, "select")));
  log_selection_diagnostics_for_response("listSessions", protocol::LocalBridgeResponse{true, parse(R"({"generatedAt":1,"count":0,"sessions":[]})"), std::nullopt});
  log_selection_diagnostics_for_response("listSessions", protocol::LocalBridgeResponse{true, parse("[1]"), std::nullopt});
  log_selection_diagnostics_for_response(
      "listSessions", protocol::LocalBridgeResponse{
                          false, std::nullopt, protocol::BridgeError::of(protocol::BridgeErrorCode::BrowserCommandTimeout)});
  EXPECT_TRUE(lines().empty());
  // An empty recent list still logs the count.
  log_selection_diagnostics_for_response("listSessions", listing("", 3));
  ASSERT_EQ(lines().size(), 1u);
  // Keys sort as count, event, recent, request, so these three stand together in the line.
  EXPECT_NE(lines()[0].find(R"("count":3,"event":"selection_diagnostics.snapshot","recent":[])"), std::string::npos);
}

}  // namespace
}  // namespace tarmel::bridge::host::logging

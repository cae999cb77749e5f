#include "bridge/host/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "bridge/paths.hpp"
#include "json/writer.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "platform/time.hpp"
#include "protocol/session_list.hpp"

namespace tarmel::bridge::host::logging {

namespace {

using json::JsonArray;
using json::JsonValue;

constexpr std::size_t kRecentEntries = 5;
constexpr std::size_t kSelectedRegions = 12;

JsonValue member_or_null(const JsonValue& object, std::string_view key) {
  const JsonValue* v = object.find(key);
  return v ? *v : JsonValue();
}

// An object with exactly `keys`, each copied from `from` or null.
JsonValue pick(const JsonValue& from, std::initializer_list<std::string_view> keys) {
  JsonValue out = JsonValue::object();
  for (std::string_view k : keys) out.set(k, member_or_null(from, k));
  return out;
}

JsonValue optional_text(const std::optional<std::string>& s) { return s ? JsonValue(*s) : JsonValue(); }

}  // namespace

JsonValue event(std::string_view name) {
  // Room for the largest event of a request and its `ts`: one block per event.
  json::JsonObject members;
  members.reserve(6);
  JsonValue e(std::move(members));
  e.set("event", JsonValue(name));
  return e;
}

namespace {

// The file's name, for openat.
const char* log_name() {
  static const std::string name(paths::kLogFileName);
  return name.c_str();
}

// The log file, kept open between events. Before each line the path is looked at
// again (one lstat): when it no longer names the open file (moved away by a rotation,
// removed, replaced) the file is opened anew at the path, so each line still goes
// where a reader of the path looks, in one append. Shared by every thread that logs.
//
// Several hosts append to one log, and a full disk may cut any line short. The file is
// never cut back (another host may have appended since); instead a line whose file
// does not end in a line feed (one pread of the last byte) starts with one, so the
// fragment stays a line of its own and every later line one object. Between the look
// and the append another host may write: at worst a blank line, or this line after a
// fragment that came in that moment; a lock every host took would close it, at a cost
// on every line, for what only a full disk brings.
class LogFile {
 public:
  platform::Result<void> append(const std::string& config_dir, std::string_view line) {
    std::lock_guard lock(mu_);
    if (config_dir != config_dir_ || file_.empty()) {
      const std::filesystem::path logs = std::filesystem::path(config_dir) / paths::kLogDirName;
      logs_ = logs.string();
      file_ = (logs / paths::kLogFileName).string();
      config_dir_ = config_dir;
      close();
    }
    if (fd_ >= 0 && !still_at_path()) close();
    if (fd_ < 0) {
      if (auto r = open(); !r) return r;
    }
    if (auto r = write_line(line); !r) {
      // The next event starts again from the path.
      close();
      return r.error().with_context("append " + file_);
    }
    return {};
  }

 private:
  // Also takes the file's size, for the look at its last byte.
  bool still_at_path() {
    struct stat st{};
    if (::lstat(file_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != device_ || st.st_ino != inode_)
      return false;
    size_ = st.st_size;
    return true;
  }

  // Never through a symbolic link planted at the path or in place of its directory
  // (the configuration directory above them may be one), never blocking on something
  // that is not a file; an existing file or directory with a wider mode is narrowed,
  // since the lines carry page addresses and device ids. The directories are made only
  // when the logs directory cannot be opened (it is there after the first event).
  platform::Result<void> open() {
    auto dir = open_logs_dir();
    if (!dir) return dir.take_error();
    auto r = open_file_in(*dir);
    ::close(*dir);
    return r;
  }

  platform::Result<void> open_file_in(int dir) {
    bool created = false;
    const int fd = open_in(dir, created);
    if (fd < 0) return platform::Error::os(errno).with_context("append " + file_);
    struct stat st{};
    if (::fstat(fd, &st) != 0) return fail_open(fd, platform::Error::os(errno));
    if (!S_ISREG(st.st_mode)) return fail_open(fd, platform::Error::other("not a regular file"));
    // A file made here has its mode from the start; one found here may be wider.
    if (!created && (st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) return fail_open(fd, platform::Error::os(errno));
    struct stat logs{};
    if (::fstat(dir, &logs) == 0 && (logs.st_mode & 077) != 0 && ::fchmod(dir, 0700) != 0) {
      const platform::Error e = platform::Error::os(errno);
      ::close(fd);
      return e.with_context("narrow " + logs_);
    }
    // Blocking again: a full disk must fail the write, not leave half a line.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    reader_ = open_reader(dir, st);
    fd_ = fd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    size_ = st.st_size;
    return {};
  }

  // The logs directory itself, made when missing; a link in its place is refused as a
  // link at the file is, whether it leads to a directory or nowhere.
  platform::Result<int> open_logs_dir() const {
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int dir = ::open(logs_.c_str(), kFlags);
    if (dir >= 0) return dir;
    if (planted_link(errno)) return platform::Error::os(ELOOP).with_context("open " + logs_);
    if (auto r = platform::create_dirs(logs_, 0700); !r) return r.error().with_context("create " + logs_);
    dir = ::open(logs_.c_str(), kFlags);
    if (dir >= 0) return dir;
    const int err = errno;
    return platform::Error::os(planted_link(err) ? ELOOP : err).with_context("open " + logs_);
  }

  // Linux tells of a link opened as a directory without following it by ENOTDIR.
  bool planted_link(int err) const {
    if (err == ELOOP) return true;
    struct stat st{};
    return err == ENOTDIR && ::lstat(logs_.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  // The same file again, read-only, for the look at its last byte: opened only once the
  // name is known to be a regular file, so nothing planted is ever read, and checked to
  // be that file still. -1 when it cannot be had: then lines go without the look.
  static int open_reader(int dir, const struct stat& file) {
    const int fd = ::openat(dir, log_name(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st{};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // The file that is there, else a new one (0600); -1 with errno on failure.
  static int open_in(int dir, bool& created) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int fd = ::openat(dir, log_name(), kFlags);
      if (fd >= 0 || errno != ENOENT) return fd;
      const int made = ::openat(dir, log_name(), kFlags | O_CREAT | O_EXCL, 0600);
      if (made >= 0) created = true;
      if (made >= 0 || errno != EEXIST) return made;
    }
    return -1;
  }

  platform::Result<void> fail_open(int fd, const platform::Error& e) {
    ::close(fd);
    return e.with_context("append " + file_);
  }

  // A file that does not end in a line feed ends in a line cut short.
  bool ends_mid_line() const {
    char last = '\n';
    return size_ > 0 && reader_ >= 0 && ::pread(reader_, &last, 1, size_ - 1) == 1 && last != '\n';
  }

  // The line, after a line feed when the file ends mid-line, in one append.
  platform::Result<void> write_line(std::string_view line) const {
    char feed = '\n';
    bool lead = ends_mid_line();
    while (lead || !line.empty()) {
      iovec parts[2];
      int count = 0;
      if (lead) parts[count++] = iovec{&feed, 1};
      if (!line.empty()) parts[count++] = iovec{const_cast<char*>(line.data()), line.size()};
      const ssize_t n = ::writev(fd_, parts, count);
      if (n > 0) {
        auto taken = static_cast<std::size_t>(n);
        if (lead) {
          lead = false;
          --taken;
        }
        line.remove_prefix(taken);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return platform::Error::os(n < 0 ? errno : EIO);
      }
    }
    return {};
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    if (reader_ >= 0) ::close(reader_);
    fd_ = reader_ = -1;
  }

  std::mutex mu_;
  std::string config_dir_, logs_, file_;
  int fd_ = -1;
  int reader_ = -1;  // the same file, to read its last byte by
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t size_ = 0;  // at the last look
};

// Never destroyed: a thread may still log while the process exits.
LogFile& log_file() {
  static LogFile* file = new LogFile;
  return *file;
}

}  // namespace

platform::Result<void> append_bridge_log(const JsonValue& value) {
  auto dir = paths::config_dir();
  if (!dir) return dir.take_error();
  // Kept by the thread, so a line costs no allocation of its own; the block of a long
  // one (a selection snapshot) is not kept past the next event.
  thread_local std::string line;
  if (line.capacity() > 4096) line = std::string();
  line.clear();
  json::write_compact(line, value);
  line += '\n';
  return log_file().append(*dir, line);
}

void write_stderr_line(std::string_view line) {
  std::string text = platform::terminal_text(line, true);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void log_bridge_event(JsonValue value) {
  if (value.is_object()) value.set("ts", JsonValue(platform::unix_time_ms()));
  if (auto r = append_bridge_log(value); !r) write_stderr_line("tarmel bridge log write failed: " + r.error().message);
}

JsonValue summarize_selection_debug_details(const std::optional<JsonValue>& details) {
  if (!details) return JsonValue();
  const JsonValue& d = *details;
  JsonValue out = pick(d, {"selectedCount", "touchedCount", "selectedIds", "touchedIds"});
  JsonArray regions;
  if (const JsonValue* list = d.find("selectedRegions"); list && list->is_array()) {
    for (std::size_t i = 0; i < list->as_array().size() && i < kSelectedRegions; ++i)
      regions.push_back(pick(list->as_array()[i], {"id", "kind", "role", "granularity", "bounds", "text"}));
  }
  out.set("selectedRegions", JsonValue(std::move(regions)));
  const JsonValue* focus = d.find("focusSet");
  out.set("focusSet", focus ? pick(*focus, {"id", "includeRegionIds", "preferredGranularity", "createdFrom"})
                            : JsonValue());
  return out;
}

void log_selection_diagnostics_for_response(std::string_view kind, const protocol::LocalBridgeResponse& response) {
  if (kind != "listSessions" || !response.ok || !response.data) return;
  auto listing = protocol::read_session_list(*response.data);
  if (!listing || !listing->selection_diagnostics) return;
  const auto& diagnostics = *listing->selection_diagnostics;
  JsonArray recent;
  for (auto it = diagnostics.recent.rbegin(); it != diagnostics.recent.rend() && recent.size() < kRecentEntries;
       ++it) {
    if (it->event != "select" && it->event != "brush") continue;
    JsonValue entry = JsonValue::object();
    entry.set("at", JsonValue(it->at));
    entry.set("event", JsonValue(it->event));
    entry.set("message", JsonValue(it->message));
    entry.set("url", optional_text(it->url));
    entry.set("title", optional_text(it->title));
    entry.set("details", summarize_selection_debug_details(it->details));
    recent.push_back(std::move(entry));
  }
  JsonValue e = event("selection_diagnostics.snapshot");
  e.set("request", JsonValue(kind));
  e.set("count", JsonValue(diagnostics.count));
  e.set("recent", JsonValue(std::move(recent)));
  log_bridge_event(std::move(e));
}

}  // namespace tarmel::bridge::host::logging

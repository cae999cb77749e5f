/*
 * POSIX file helpers that return Result with Error. Fd closes descriptors on every way out, and
 * write_all retries short and interrupted writes. write_file_atomic draws a random temporary name
 * beside the target, creates it exclusively with an exact mode, then writes, syncs, closes and
 * renames it over the target, removing the temporary file on any failure. Kept files are checked
 * to be regular both before and after the open, read up to a byte limit, and marked `refused` when
 * of the wrong kind or too large.
 */
#include "platform/fs.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/random.hpp"
#include "platform/text.hpp"

namespace tarmel::platform {

namespace {

// Closes on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor over, no longer to be closed here.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports the close's own failure (a delayed write error).
  Result<void> close() {
    const int fd = fd_;
    fd_ = -1;
    // fd_ is cleared before the close, so the destructor never closes the descriptor a second
    // time; an EINTR from close is not reported.
    if (::close(fd) != 0 && errno != EINTR) return Error::os(errno);
    return {};
  }

 private:
  int fd_;
};

// "larger than 1 MiB", or the bytes when the limit is not a whole number of MiB.
Error too_large(std::size_t max_bytes) {
  // A limit of 1048576 gives "1 MiB" and 2097152 gives "2 MiB", while 1500000 or 0 gives "1500000
  // bytes" or "0 bytes".
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string limit = max_bytes >= kMiB && max_bytes % kMiB == 0 ? std::to_string(max_bytes / kMiB) + " MiB"
                                                                      : std::to_string(max_bytes) + " bytes";
  Error e = Error::other("larger than " + limit);
  e.refused = true;
  return e;
}

// Nothing, when it is a regular file: a directory is EISDIR, as read_file says, and
// anything else is refused.
Result<void> check_kept(const struct stat& st) {
  // A directory gets code EISDIR without `refused`, matching read_file's error; other kinds of
  // file get code 0 with `refused` set.
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return Error::os(EISDIR);
  const char* what = S_ISFIFO(st.st_mode)   ? " (a named pipe)"
                     : S_ISCHR(st.st_mode)  ? " (a character device)"
                     : S_ISBLK(st.st_mode)  ? " (a block device)"
                     : S_ISSOCK(st.st_mode) ? " (a socket)"
                                            : "";
  Error e = Error::other(std::string("not a regular file") + what);
  e.refused = true;
  return e;
}

// Opens a new file that must not exist yet, with exactly `mode` however the
// file-creation mask is set.
Result<int> create_new(const Path& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return Error::os(errno);
  // open's mode is reduced by the umask, so fchmod sets it exactly; on failure errno is saved
  // before close and unlink can change it, and the half-made file is removed.
  if (::fchmod(fd, mode) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return Error::os(e);
  }
  return fd;
}

// Each failure names the file it concerns: the temporary file until the rename, the
// target at the rename. Whatever failed, the temporary file goes.
Result<void> fill_and_rename(int raw_fd, const Path& temp, const Path& target, std::string_view data) {
  Fd fd(raw_fd);
  // Every failure removes the temporary file; after a successful rename that name no longer
  // exists.
  auto fail = [&](const Error& e, std::string_view step, const Path& named) -> Result<void> {
    ::unlink(temp.c_str());
    return e.with_context(std::string(step) + " " + lossy_utf8(named.native()));
  };
  if (auto r = write_all(fd.get(), data); !r) return fail(r.error(), "write", temp);
  // Syncing before the rename makes the new contents durable before the target's name points at
  // them.
  if (::fsync(fd.get()) != 0) return fail(Error::os(errno), "write", temp);
  // The close is checked because a write error may only be reported there.
  if (auto r = fd.close(); !r) return fail(r.error(), "write", temp);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(Error::os(errno), "replace", target);
  return {};
}

}  // namespace

// Loops over short writes; a write that takes 0 bytes with data left is reported as EIO, so the
// loop cannot spin.
Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    if (n == 0) return Error::os(EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

Result<std::string> home_dir() {
  // A nonempty HOME wins; otherwise the password database is read, using a 16384-byte buffer when
  // sysconf gives no size.
  if (auto home = get_env("HOME"); home && !home->empty()) return *home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0')
    return std::string(found->pw_dir);
  return Error::other("unable to determine home directory");
}

std::string temp_dir() {
  if (auto t = get_env("TMPDIR"); t && !t->empty()) return *t;
  return "/tmp";
}

Result<std::string> read_file(const Path& path) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return Error::os(errno);
  Fd fd(raw);
  std::string out;
  struct stat st{};
  // A failed fstat is not an error: st stays zeroed, so nothing is reserved and the read proceeds.
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return Error::os(EISDIR);
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<int> open_kept_file(const Path& path) {
  // Looked at before the open, so that no device is opened (which may do something of
  // its own), and again on the descriptor, for what took the path's place meanwhile.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Error::os(errno);
  if (auto r = check_kept(st); !r) return r.take_error();
  // O_NONBLOCK keeps a FIFO swapped in after the stat from blocking the open, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int raw = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (raw < 0) return Error::os(errno);
  Fd fd(raw);
  if (::fstat(fd.get(), &st) != 0) return Error::os(errno);
  if (auto r = check_kept(st); !r) return r.take_error();
  return fd.release();
}

Result<std::string> read_kept_file(const Path& path, std::size_t max_bytes) {
  auto opened = open_kept_file(path);
  if (!opened) return opened.take_error();
  Fd fd(*opened);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Error::os(errno);
  // The stated size is checked first, and the loop then reads at most max_bytes + 1 bytes in
  // total, so a file that grew after the fstat still fails: with a limit of 10, an 11th byte ends
  // the loop as too large.
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large(max_bytes);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (out.size() <= max_bytes) {
    const std::size_t want = std::min(sizeof buf, max_bytes - out.size() + 1);
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::os(errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return too_large(max_bytes);
}

Result<void> create_dirs(const Path& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st{};
  // An existing directory is accepted and anything else at the path is ENOTDIR; parents are made
  // first, and the recursion stops where parent_path gives back the path itself, as it does at
  // "/".
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error::os(ENOTDIR);
  }
  const Path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto r = create_dirs(parent, mode); !r) return r;
  }
  // EEXIST is tolerated for a directory that appeared between the stat and the mkdir.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Error::os(errno);
  return {};
}

Result<void> create_private_dir(const Path& path) {
  if (auto r = create_dirs(path, 0700); !r) return r;
  // mkdir's mode is reduced by the umask and an existing directory keeps its mode, so the last
  // component is set to 0700 explicitly.
  if (::chmod(path.c_str(), 0700) != 0) return Error::os(errno);
  return {};
}

Result<void> check_private_dir(const Path& path) {
  struct stat st{};
  // lstat makes a symbolic link fail instead of being followed; the owner must be the effective
  // user, and group or other write bits are refused.
  if (::lstat(path.c_str(), &st) != 0) return Error::os(errno);
  if (S_ISLNK(st.st_mode)) return Error::other("is a symbolic link, not a directory");
  if (!S_ISDIR(st.st_mode)) return Error::os(ENOTDIR);
  if (st.st_uid != ::geteuid())
    return Error::other("is owned by uid " + std::to_string(st.st_uid) + ", not by this user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Error::other("is writable by other users");
  return {};
}

Result<std::string> create_unique_dir(const Path& parent, std::string_view prefix) {
  // Only a name that already exists means drawing a new random suffix; after 16 clashes the result
  // is EEXIST.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto suffix = random_hex(8);
    if (!suffix) return suffix.take_error();
    Path p = parent / (std::string(prefix) + *suffix);
    if (::mkdir(p.c_str(), 0700) == 0) {
      if (::chmod(p.c_str(), 0700) != 0) return Error::os(errno);
      return p.string();
    }
    if (errno != EEXIST) return Error::os(errno);
  }
  return Error::os(EEXIST);
}

namespace {
constexpr std::string_view kTempInfix = ".tmp.";
constexpr std::size_t kTempRandomBytes = 8;  // 16 hex digits
}  // namespace

// Matches exactly the names write_file_atomic creates: the target's name, ".tmp." and 16 lowercase
// hex digits, as in "cfg.json.tmp.0123456789abcdef".
bool is_atomic_temp_name(std::string_view name, std::string_view target_name) {
  if (!name.starts_with(target_name)) return false;
  name.remove_prefix(target_name.size());
  if (!name.starts_with(kTempInfix)) return false;
  name.remove_prefix(kTempInfix.size());
  return name.size() == 2 * kTempRandomBytes &&
         name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

Result<void> write_file_atomic(const Path& target, std::string_view data, mode_t mode) {
  // A name no one can guess, so nothing planted beside the target can stand in the way;
  // a clash with a name that exists anyway only means drawing again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto suffix = random_hex(kTempRandomBytes);
    if (!suffix) return suffix.error().with_context("create temporary file for " + lossy_utf8(target.native()));
    Path temp = target;
    temp += std::string(kTempInfix) + *suffix;
    auto fd = create_new(temp, mode);
    if (!fd) {
      if (fd.error().code == EEXIST) continue;
      return fd.error().with_context("create " + lossy_utf8(temp.native()));
    }
    // From here fill_and_rename owns the descriptor and closes it.
    return fill_and_rename(*fd, temp, target, data);
  }
  return Error::os(EEXIST, "create temporary file for " + lossy_utf8(target.native()));
}

Result<void> append_file(const Path& path, std::string_view data, mode_t mode) {
  bool open_failed = false;
  // This form drops the flag that tells an open failure from a write or close failure.
  return append_file(path.c_str(), data, mode, open_failed);
}

Result<void> append_file(const char* path, std::string_view data, mode_t mode, bool& open_failed) {
  const int raw = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  open_failed = raw < 0;
  if (raw < 0) return Error::os(errno);
  Fd fd(raw);
  if (auto r = write_all(fd.get(), data); !r) return r;
  return fd.close();
}

Result<bool> remove_file(const Path& path) {
  if (::unlink(path.c_str()) == 0) return true;
  // false means there was nothing to remove, which is not an error.
  if (errno == ENOENT) return false;
  return Error::os(errno);
}

Result<FileStatus> status_no_follow(const Path& path) {
  struct stat st{};
  FileStatus out;
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing path gives a default FileStatus, not an error.
    if (errno == ENOENT) return out;
    return Error::os(errno);
  }
  using T = FileStatus::Type;
  out.type = S_ISREG(st.st_mode)    ? T::Regular
             : S_ISDIR(st.st_mode)  ? T::Directory
             : S_ISLNK(st.st_mode)  ? T::Symlink
             : S_ISSOCK(st.st_mode) ? T::Socket
                                    : T::Other;
  // Keeps the permission bits together with setuid, setgid and sticky, without the file type.
  out.mode = st.st_mode & 07777;
  out.uid = st.st_uid;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::uint64_t>(st.st_size);
  return out;
}

}  // namespace tarmel::platform

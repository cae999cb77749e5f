#pragma once

// Files and directories. Paths are bytes (std::filesystem::path on POSIX). Every
// failure but write_file_atomic's is the operating system's own text (Error::os)
// without the path: callers that want one add it, and the registry's readers pass the
// text through unchanged.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace tarmel::platform {

using Path = std::filesystem::path;

// The variable's value when it is set (an empty value counts as set).
std::optional<std::string> get_env(const char* name);

// HOME when set and not empty, else the home directory of the user's account entry;
// "unable to determine home directory" when neither gives one.
Result<std::string> home_dir();

// TMPDIR when set and not empty, else /tmp.
std::string temp_dir();

// The whole file. A missing file is an error whose not_found() is true. For files a
// user names (a pipe such as <(...) works); what a program keeps for itself is read
// with read_kept_file.
Result<std::string> read_file(const Path& path);

// A file a program keeps for itself (its registry, manifests, settings, tokens): read
// only when it is a regular file of at most `max_bytes`. A FIFO, a device or a socket
// at the path ("not a regular file (a named pipe)") or a larger file ("larger than
// 1 MiB") is refused at once with `refused` set: the file is opened without blocking
// and never read, and a device is not even opened. At most max_bytes + 1 bytes are
// read, so a file that grows meanwhile, or a /proc-like one that tells no size, still
// ends. A missing file is not_found(), a directory EISDIR, as with read_file.
Result<std::string> read_kept_file(const Path& path, std::size_t max_bytes);

// Opens such a file for reading as read_kept_file does, refusing what it refuses but
// for the size, and reads nothing: the descriptor, for the caller to close.
Result<int> open_kept_file(const Path& path);

// Creates the directory and its missing parents, each new one with `mode` (as far as
// the file-creation mask allows). An existing directory is left as it is.
Result<void> create_dirs(const Path& path, mode_t mode = 0700);

// create_dirs, then the directory itself set to exactly 0700; failing to set the mode
// is an error, not a warning: it holds tokens or page data.
Result<void> create_private_dir(const Path& path);

// A directory shared with other users' processes (such as one under /tmp) may only be
// used when it is a real directory (not a symbolic link), owned by this user, and
// writable by no one else.
Result<void> check_private_dir(const Path& path);

// A new directory under `parent` with an unpredictable name starting with `prefix`,
// mode 0700. Gives its path.
Result<std::string> create_unique_dir(const Path& parent, std::string_view prefix);

// Writes every byte to fd, going on after short writes and interrupted calls. A write
// that takes no byte fails (EIO) rather than looping; so does a full non-blocking fd
// (EAGAIN), which is the caller's to wait on.
Result<void> write_all(int fd, std::string_view data);

// Writes the file whole or not at all: the bytes go to a new temporary file beside
// the target, created with `mode` (never following a link, never reusing a file),
// flushed to disk, then renamed over the target. Readers see the old content or the
// new, never a part. The temporary name is the target's with ".tmp." and a random
// suffix appended, so nothing planted at a name known in advance can stop the write.
// Unlike the other calls here, a failure names its file, as only this call knows which
// one failed: the temporary file ("create <temp>: ...", "write <temp>: ...") or the
// target ("replace <target>: ...").
Result<void> write_file_atomic(const Path& target, std::string_view data, mode_t mode = 0600);

// Whether `name` is one that write_file_atomic gives the temporary file of a target
// named `target_name` (file names, not paths), so a caller that knows no writer is
// running can tell a leftover of one that died from anything else there.
bool is_atomic_temp_name(std::string_view name, std::string_view target_name);

// Appends the bytes with one write where the system allows (looping on short writes),
// creating the file with `mode` when missing.
Result<void> append_file(const Path& path, std::string_view data, mode_t mode = 0600);

// The same for a path already in hand as text (no Path is built), telling a file that
// could not be opened (`open_failed`; nothing was written) from a write that failed.
Result<void> append_file(const char* path, std::string_view data, mode_t mode, bool& open_failed);

// Removes a file (not a directory). True when removed, false when there was none.
Result<bool> remove_file(const Path& path);

// What lstat says of a path.
struct FileStatus {
  enum class Type : std::uint8_t { Missing, Regular, Directory, Symlink, Socket, Other };
  Type type = Type::Missing;
  mode_t mode = 0;  // permission bits only
  uid_t uid = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;

  bool exists() const { return type != Type::Missing; }
  // The same file: device and inode.
  bool same_file(const FileStatus& o) const { return exists() && device == o.device && inode == o.inode; }
};

// A missing path is Type::Missing, not an error.
Result<FileStatus> status_no_follow(const Path& path);

}  // namespace tarmel::platform

/*
 * Keeps the bridge registry, a JSON list of bridge entries in the configuration directory, and
 * changes it under a file lock so that concurrent bridges do not lose each other's updates. A
 * missing registry file reads as a registry built as {1, {}} with no entries. Every change runs in
 * this order: lock_registry, read, modify, write_registry_to_dir, with the lock held throughout.
 * Writes replace the file atomically with mode 0600. Taking the lock also clears temporaries left
 * by writers that died before their rename.
 */
#include "bridge/registry.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "bridge/paths.hpp"
#include "json/record.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"

namespace tarmel::bridge::registry {

namespace {

using platform::Error;
namespace fs = std::filesystem;

std::string file_in(const std::string& dir, std::string_view name) { return (fs::path(dir) / name).string(); }

// The temporary files of writers that died before their rename. Called with the lock
// held, so no live writer has one. Only regular files under the writer's own names:
// anything else was not made by a writer of ours.
void remove_leftover_temporaries(const std::string& dir) {
  // An empty dir means the working directory, as elsewhere in this file. Holding one descriptor
  // keeps the scan, the stats and the unlinks relative to the same directory.
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  // On success fdopendir owns dfd and closedir closes it; only on failure must it be closed here.
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return;
  }
  // Names are collected first and unlinked after the scan, so removals do not disturb readdir's
  // iteration.
  std::vector<std::string> leftovers;
  while (const dirent* e = ::readdir(d)) {
    if (!platform::is_atomic_temp_name(e->d_name, paths::kRegistryFileName)) continue;
    struct stat st{};
    // AT_SYMLINK_NOFOLLOW makes a symlink with a matching name report as a link, so the link is
    // left in place.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      leftovers.emplace_back(e->d_name);
  }
  // Unlink failures are ignored, so a leftover that cannot be removed does not stop the lock
  // holder.
  for (const std::string& name : leftovers) (void)::unlinkat(dfd, name.c_str(), 0);
  ::closedir(d);
}

}  // namespace

platform::Result<BridgeRegistry> read_registry_from_path(const std::string& path) {
  const auto where = [&] { return "read bridge registry " + platform::lossy_utf8(path); };
  auto text = platform::read_kept_file(path, kMaxRegistryBytes);
  if (!text) {
    // Before the first write there is no file, which reads as an empty registry rather than as an
    // error.
    if (text.error().not_found()) return BridgeRegistry{1, {}};
    return text.error().with_context(where());
  }
  auto registry = json::from_text<BridgeRegistry>(*text);
  if (!registry) return Error::other(registry.error().display()).with_context(where());
  return std::move(*registry);
}

platform::Result<BridgeRegistry> read_registry() {
  auto path = paths::registry_path();
  if (!path) return path.take_error();
  return read_registry_from_path(*path);
}

platform::Result<std::optional<platform::FileLock>> lock_registry(const std::string& dir, const LockWait& wait) {
  const std::string lock_path = file_in(dir, paths::kRegistryLockFileName);
  auto lock = platform::FileLock::acquire(lock_path, wait.limit, wait.give_up);
  if (!lock) {
    auto st = platform::status_no_follow(dir.empty() ? "." : dir);
    // When the lock fails because the directory itself is absent, this returns an empty optional,
    // so callers can tell "no directory" from a real lock error. A failed status check falls
    // through to the lock error.
    if (st && !st->exists()) return std::optional<platform::FileLock>();
    return lock.error().with_context("lock registry " + platform::lossy_utf8(lock_path));
  }
  // This runs only once the lock is held, when no live writer can own a temporary.
  remove_leftover_temporaries(dir);
  return std::optional<platform::FileLock>(std::move(*lock));
}

// The lock parameter is unused; requiring it means a caller must already hold the registry lock
// before writing.
platform::Result<void> write_registry_to_dir(const std::string& dir, const BridgeRegistry& registry,
                                             const platform::FileLock& /*held*/) {
  if (auto r = platform::create_private_dir(dir.empty() ? "." : dir); !r)
    return r.error().with_context("prepare configuration directory " + dir);
  const std::string target = file_in(dir, paths::kRegistryFileName);
  // The error names the temporary file or the registry, whichever failed.
  if (auto r = platform::write_file_atomic(target, json::to_pretty(registry), 0600); !r)
    return r.error().with_context("write registry");
  return {};
}

platform::Result<void> upsert_registry_entry_in_dir(const std::string& dir, const BridgeRegistryEntry& entry,
                                                    const LockWait& wait) {
  // The directory is created before locking because the lock file lives in it. Removal skips this
  // step so that a missing directory can mean "no entry".
  if (auto r = platform::create_private_dir(dir.empty() ? "." : dir); !r)
    return r.error().with_context("prepare configuration directory " + dir);
  auto lock = lock_registry(dir, wait);
  if (!lock) return lock.take_error();
  // An empty optional here means the directory vanished between its creation and the lock, which
  // is reported as ENOENT.
  if (!*lock) return Error::os(ENOENT, "lock registry in " + platform::lossy_utf8(dir));
  auto registry = read_registry_from_path(file_in(dir, paths::kRegistryFileName));
  if (!registry) return registry.take_error();
  auto& entries = registry->entries;
  // Every entry with the same device id is dropped and the new one appended, so afterwards exactly
  // one entry has that id and it sits last.
  std::erase_if(entries, [&](const BridgeRegistryEntry& e) { return e.device_id == entry.device_id; });
  entries.push_back(entry);
  return write_registry_to_dir(dir, *registry, **lock);
}

platform::Result<void> upsert_registry_entry(const BridgeRegistryEntry& entry, const LockWait& wait) {
  auto dir = paths::config_dir();
  if (!dir) return dir.take_error();
  return upsert_registry_entry_in_dir(*dir, entry, wait);
}

platform::Result<bool> remove_registry_entry_in_dir(const std::string& dir, std::string_view device_id,
                                                    std::string_view socket_path, std::uint32_t pid,
                                                    const LockWait& wait) {
  auto lock = lock_registry(dir, wait);
  if (!lock) return lock.take_error();
  if (!*lock) return false;  // no directory: no registry, no entry
  auto registry = read_registry_from_path(file_in(dir, paths::kRegistryFileName));
  if (!registry) return registry.take_error();
  // All three fields must match, so an entry that a newer bridge for the same device wrote, with a
  // different socket or pid, stays in place.
  const std::size_t removed = std::erase_if(registry->entries, [&](const BridgeRegistryEntry& e) {
    return e.device_id == device_id && e.socket_path == socket_path && e.pid == pid;
  });
  // When nothing matched, no write happens and the file is left untouched.
  if (removed == 0) return false;
  if (auto r = write_registry_to_dir(dir, *registry, **lock); !r) return r.take_error();
  return true;
}

platform::Result<bool> remove_registry_entry(std::string_view device_id, std::string_view socket_path,
                                             std::uint32_t pid, const LockWait& wait) {
  auto dir = paths::config_dir();
  if (!dir) return dir.take_error();
  return remove_registry_entry_in_dir(*dir, device_id, socket_path, pid, wait);
}

}  // namespace tarmel::bridge::registry

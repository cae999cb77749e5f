#pragma once

// bridge-registry.json: how clients find the running bridge hosts. Hosts add and
// remove their own entries; every read-modify-write cycle holds the registry's lock
// file, so two processes updating it at once cannot drop each other's change.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/lock.hpp"
#include "protocol/native.hpp"

namespace tarmel::bridge::registry {

using protocol::BridgeRegistry;
using protocol::BridgeRegistryEntry;

// Far above any real registry (an entry takes a few hundred bytes).
inline constexpr std::size_t kMaxRegistryBytes = std::size_t{64} << 20;

// The file's content. A missing file is a registry of version 1 without entries. A
// file that cannot be read or parsed is named, with the system's or the JSON reader's
// text as the cause: "read bridge registry PATH: EOF while parsing a value at line 1
// column 0". So is what is not a regular file, or one past kMaxRegistryBytes
// ("read bridge registry PATH: not a regular file (a named pipe)"): it is refused at
// once, and every caller goes on as for a damaged registry.
platform::Result<BridgeRegistry> read_registry_from_path(const std::string& path);

// The same for bridge-registry.json in the configuration directory.
platform::Result<BridgeRegistry> read_registry();

// How long an update waits for the registry's lock before it fails, and what may
// end the wait sooner (a host that is stopping).
inline constexpr std::chrono::milliseconds kLockWait{10000};
struct LockWait {
  std::chrono::milliseconds limit = kLockWait;
  std::function<bool()> give_up;
};

// Takes the registry's lock (bridge-registry.json.lock in `dir`), waiting for it as
// `wait` says; a lock not had in time is "lock registry LOCKPATH: another process
// holds it (waited 10 s)". Unset when the directory does not exist, so there is no
// registry to guard either. Every writer holds the lock while its temporary file
// exists, so a bridge-registry.json.tmp.* file found once the lock is ours was left
// by a writer that died mid-write: it is removed then.
platform::Result<std::optional<platform::FileLock>> lock_registry(const std::string& dir, const LockWait& wait = {});

// Writes the registry pretty into `dir` (created with mode 0700, and set to 0700)
// through a new temporary file of a random name beside it, created with mode 0600,
// and a rename. Only under the lock, which the caller shows it holds.
platform::Result<void> write_registry_to_dir(const std::string& dir, const BridgeRegistry& registry,
                                             const platform::FileLock& held);

// Under the lock: drops every entry of the entry's device and appends the entry. A
// registry that does not read is left untouched and is the error.
platform::Result<void> upsert_registry_entry_in_dir(const std::string& dir, const BridgeRegistryEntry& entry,
                                                    const LockWait& wait = {});
platform::Result<void> upsert_registry_entry(const BridgeRegistryEntry& entry, const LockWait& wait = {});

// Under the lock: drops the entries whose device id, socket path and process id all
// match; true when one was dropped (and the file rewritten), false when none matched.
platform::Result<bool> remove_registry_entry_in_dir(const std::string& dir, std::string_view device_id,
                                                    std::string_view socket_path, std::uint32_t pid,
                                                    const LockWait& wait = {});
platform::Result<bool> remove_registry_entry(std::string_view device_id, std::string_view socket_path,
                                             std::uint32_t pid, const LockWait& wait = {});

}  // namespace tarmel::bridge::registry

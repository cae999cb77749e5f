/*
 * Installs and removes the native messaging setup for tarmel-web-bridge. run_install_bridge
 * resolves the host binary to a canonical path and gathers the built-in and given extension ids
 * without duplicates. It then writes the manifest atomically and prints an InstallReport.
 * run_uninstall_bridge removes the manifest, then the registry and the sockets it lists under the
 * registry lock unless the registry is kept, then the whole configuration directory with --purge.
 * The purge target is checked before anything is removed, so a refused purge leaves everything in
 * place.
 */
#include "cli/install.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "bridge/install.hpp"
#include "bridge/registry.hpp"
#include "cli/commands.hpp"
#include "cli/text.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace tarmel::cli {

namespace {

namespace fs = std::filesystem;
using platform::Error;

// Named in the failure when the host binary is missing, as the way to produce it.
constexpr const char* kBuildHostCommand = "cmake --build build --target tarmel-web-bridge";

Failure failure_of(const Error& e) { return Failure(e.message); }

// The home directories a purge must never take: HOME, USERPROFILE and the account's.
std::vector<std::string> home_directories() {
  std::vector<std::string> homes;
  for (const char* var : {"HOME", "USERPROFILE"})
    if (auto v = platform::get_env(var); v && !v->empty()) homes.push_back(*v);
  // Scratch space for the strings getpwuid_r fills in; if it is too small the call fails and the
  // account's home is simply not added.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A zero return with a null result means no account entry; an empty pw_dir is skipped too, and a
  // duplicate of HOME only repeats a check.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    homes.emplace_back(found->pw_dir);
  return homes;
}

}  // namespace

Outcome<void> check_purge_target(const std::string& dir) {
  auto target = canonical_path(dir);
  if (!target) return {};  // nothing there (or nothing we could resolve): removal decides
  const auto refuse = [&] {
    return Failure("refusing to purge " + platform::lossy_utf8(dir) +
                   ": the configuration directory is /, the home directory or a directory above it");
  };
  if (*target == "/") return refuse();
  for (const std::string& home : home_directories()) {
    auto h = canonical_path(home);
    if (!h) continue;
    // Refuses the home itself or any ancestor: target /home with home /home/ann matches "/home/"
    // and is refused, while target /home/an does not prefix "/home/ann" once the slash is added,
    // and a target below the home is allowed.
    if (*h == *target || h->starts_with(*target + "/")) return refuse();
  }
  return {};
}

namespace {

// Removes the registry and the sockets it lists, under the registry's lock so that a
// host registering now is not lost half-way. Gives the entries read and the sockets removed.
Outcome<std::pair<std::uint64_t, std::uint64_t>> remove_registry(const std::string& config_dir) {
  const std::string path = (fs::path(config_dir) / bridge::paths::kRegistryFileName).string();
  auto st = platform::status_no_follow(path);
  // Only a successful status showing nothing there returns (0, 0) without locking; a failed status
  // falls through so the lock or the read reports the problem.
  if (st && !st->exists()) return std::pair<std::uint64_t, std::uint64_t>(0, 0);  // nothing to lock or remove
  auto lock = bridge::registry::lock_registry(config_dir);
  if (!lock) return failure_of(lock.error());
  auto registry = bridge::registry::read_registry_from_path(path);
  if (!registry) return failure_of(registry.error());
  std::uint64_t sockets = 0;
  for (const auto& entry : registry->entries) {
    // The first socket that cannot be removed stops the cleanup with the registry file still in
    // place; paths that are not sockets count as not removed.
    auto removed = remove_socket_file(entry.socket_path);
    if (!removed) return failure_of(removed.error());
    if (*removed) ++sockets;
  }
  if (auto r = platform::remove_file(path); !r) return failure_of(r.error());
  // First is every entry read, second only the sockets actually removed: three entries of which
  // two still have sockets give (3, 2).
  return std::pair<std::uint64_t, std::uint64_t>(registry->entries.size(), sockets);
}

// Removes the directory with everything in it; false when it does not exist.
Outcome<bool> purge_dir(const std::string& dir) {
  std::error_code ec;
  // remove_all returns how many entries it deleted, so zero without an error means there was
  // nothing at the path.
  const std::uintmax_t n = fs::remove_all(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return false;
    return failure_of(Error::os(ec.value()));
  }
  return n > 0;
}

}  // namespace

platform::Result<std::string> default_bridge_host_path() {
  auto exe = platform::current_exe();
  if (!exe) return exe.take_error();
  return (fs::path(*exe).parent_path() / "tarmel-web-bridge").string();
}

platform::Result<InstallReport> install_report(bridge::BrowserKind browser, const std::string& host_path,
                                               const std::vector<std::string>& extension_ids) {
  auto manifest = bridge::paths::native_host_manifest_path(browser);
  if (!manifest) return manifest.take_error();
  InstallReport report;
  report.browser = std::string(browser.name());
  report.manifest_path = platform::lossy_utf8(*manifest);
  report.host_path = platform::lossy_utf8(host_path);
  for (const std::string& id : extension_ids) report.allowed_origins.push_back(bridge::install::extension_origin(id));
  return report;
}

platform::Result<bool> remove_socket_file(const std::string& socket_path) {
  auto st = platform::status_no_follow(socket_path);
  // A failed status is treated like a non-socket, giving false rather than an error; a symbolic
  // link has its own type here, so a link to a socket is left alone.
  if (!st || st->type != platform::FileStatus::Type::Socket) return false;
  return platform::remove_file(socket_path);
}

bool exists_following_links(const std::string& path) {
  struct stat st{};
  // Any stat failure, a dangling link or a denied search permission included, counts as nothing
  // there.
  return ::stat(path.c_str(), &st) == 0;
}

platform::Result<std::string> canonical_path(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath writes into the PATH_MAX buffer; on failure errno carries the system's reason.
  if (::realpath(path.c_str(), resolved) == nullptr) return Error::os(errno);
  return std::string(resolved);
}

platform::Result<void> write_manifest_file(const std::string& path, std::string_view data) {
  // The error names the temporary file or the manifest, whichever failed.
  if (auto r = platform::write_file_atomic(path, data, 0644); !r)
    return r.error().with_context("write native host manifest");
  return {};
}

Outcome<void> run_install_bridge(const Command::InstallBridge& c) {
  auto browser = bridge::BrowserKind::from_str(c.browser);
  if (!browser) return failure_of(browser.error());
  auto default_host = default_bridge_host_path();
  if (!default_host) return failure_of(default_host.error());
  const std::string given = c.host_path ? c.host_path->string() : *default_host;
  // Checked before canonicalising so a missing binary gets the build hint rather than a bare
  // system error.
  if (!exists_following_links(given))
    return Failure("bridge host binary does not exist: " + platform::lossy_utf8(given) + ". Build it with `" +
                   kBuildHostCommand + "` or pass --host-path.");
  auto host = canonical_path(given);
  if (!host) return failure_of(host.error());

  std::vector<std::string> ids;
  // A known built-in id comes first, so it leads the allowed origins.
  if (auto built_in = bridge::paths::built_in_extension_id(*browser)) ids.emplace_back(*built_in);
  for (const std::string& given_id : c.extension_ids) {
    // The command line has reduced and checked them already; a record built otherwise
    // must not write a manifest the browser refuses either.
    auto id = bridge::install::extension_id_from_input(given_id);
    if (!id) return Failure(bridge::install::invalid_extension_id_message(given_id));
    // Duplicates keep their first position: the built-in id repeated with --extension-id appears
    // once.
    if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(std::move(*id));
  }
  // Fails before any directory or file is created.
  if (ids.empty())
    return Failure("no extension ids available for " + std::string(browser->name()) +
                   ": pass `--extension-id <id>` (no web-store default is known for this browser yet)");

  auto manifest_path = bridge::paths::native_host_manifest_path(*browser);
  if (!manifest_path) return failure_of(manifest_path.error());
  const fs::path manifest_dir = fs::path(*manifest_path).parent_path();
  if (auto r = platform::create_dirs(manifest_dir, 0755); !r)
    return failure_of(
        r.error().with_context("create native host manifest directory " + platform::lossy_utf8(manifest_dir.native())));
  if (auto r = write_manifest_file(*manifest_path, bridge::install::native_host_manifest_json(*host, ids)); !r)
    return failure_of(r.error());

  auto report = install_report(*browser, *host, ids);
  if (!report) return failure_of(report.error());
  if (c.json) return write_stdout(json::to_pretty(*report) + "\n");
  return write_stdout("installed native host manifest for " + report->browser + " at " + report->manifest_path +
                      "\nhost binary: " + report->host_path +
                      "\nallowed origins: " + joined(report->allowed_origins, ", ") + "\n");
}

Outcome<void> run_uninstall_bridge(const Command::UninstallBridge& c) {
  auto browser = bridge::BrowserKind::from_str(c.browser);
  if (!browser) return failure_of(browser.error());
  auto manifest_path = bridge::paths::native_host_manifest_path(*browser);
  if (!manifest_path) return failure_of(manifest_path.error());
  auto config_dir = bridge::paths::config_dir();
  if (!config_dir) return failure_of(config_dir.error());
  // Refused before anything is removed.
  if (c.purge)
    if (auto ok = check_purge_target(*config_dir); !ok) return ok.take_error();

  UninstallReport report;
  report.browser = std::string(browser->name());
  report.manifest_path = platform::lossy_utf8(*manifest_path);
  report.config_dir = platform::lossy_utf8(*config_dir);
  // Its boolean result, recorded as manifest_removed, picks the wording printed below.
  auto removed = platform::remove_file(*manifest_path);
  if (!removed) return failure_of(removed.error());
  report.manifest_removed = *removed;

  // Skipped with keep_registry, leaving both counts at zero; done before the purge because the
  // listed sockets need not lie inside the configuration directory.
  if (!c.keep_registry) {
    auto counts = remove_registry(*config_dir);
    if (!counts) return counts.take_error();
    report.registry_entries_removed = counts->first;
    report.socket_files_removed = counts->second;
  }
  if (c.purge) {
    auto purged = purge_dir(*config_dir);
    if (!purged) return purged.take_error();
    report.purged_config = *purged;
  }

  if (c.json) return write_stdout(json::to_pretty(report) + "\n");
  std::string text = (report.manifest_removed ? "removed native host manifest: "
                                              : "native host manifest was not installed: ") +
                     report.manifest_path + "\n";
  // This line is printed even when the registry was kept, showing zeros.
  text += "registry cleanup: removed " + std::to_string(report.registry_entries_removed) + " entries and " +
          std::to_string(report.socket_files_removed) + " socket files\n";
  if (report.purged_config) text += "purged config directory: " + report.config_dir + "\n";
  return write_stdout(text);
}

}  // namespace tarmel::cli

// install-bridge, uninstall-bridge and mcp-config as a user runs them: the real
// tarmel-web with HOME and TARMEL_WEB_CONFIG_DIR in temporary directories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "bridge/install.hpp"
#include "cli/install.hpp"
#include "cli/mcp_config.hpp"
#include "cli/test_support.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "platform/fs.hpp"
#include "protocol/native.hpp"
#include "testing/planted.hpp"

namespace tarmel::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Leaves a socket file at `path`, as a bridge host that died would.
void make_socket_file(const std::string& path) {
  // bind() creates the socket file but not its directory, so the parent (for example the config
  // dir's bridges/ subdirectory) must exist first.
  fs::create_directories(fs::path(path).parent_path());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address is zero-filled and the copy leaves out the terminating NUL, so the path must be
  // strictly shorter than sun_path to stay NUL-terminated. A long temporary directory would fail
  // here rather than be cut short.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  // A successful bind leaves a socket file on disk. Closing the descriptor without unlinking keeps
  // that file with nothing listening, which is what the uninstall tests expect to clean.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  ::close(fd);
}

// Builds a registry entry whose remaining fields are fixed. Only the device id, the socket path
// and the optional browser vary between the entries the uninstall tests write.
protocol::BridgeRegistryEntry entry(std::string device, std::string socket, std::optional<std::string> browser) {
  protocol::BridgeRegistryEntry e;
  e.device_id = std::move(device);
  e.socket_path = std::move(socket);
  e.protocol_version = 2;
  e.platform = "macos";
  e.browser = std::move(browser);
  e.pid = 1;
  e.auth_token = std::string(64, 'a');
  return e;
}

// Each test gets a fresh home directory and config directory. host_ and server_ are the built
// binaries in TARMEL_BIN_DIR, passed through real_path so they can be compared with the paths the
// commands write and print.
class Setup : public ::testing::Test {
 protected:
  TempDir home_{"tw-h-"};
  TempDir config_{"tw-c-"};
  const std::string host_ = real_path(std::string(TARMEL_BIN_DIR) + "/tarmel-web-bridge");
  const std::string server_ = real_path(std::string(TARMEL_BIN_DIR) + "/tarmel-mcp-server");

  // Every command run through run() sees HOME and TARMEL_WEB_CONFIG_DIR pointing at this test's
  // temporary directories, so manifests, registry and logs land there.
  std::vector<std::string> env() const {
    return clean_env({"HOME=" + home_.path(), "TARMEL_WEB_CONFIG_DIR=" + config_.path()});
  }
  Exited run(const std::vector<std::string>& args) const { return web(args, env()); }
  // Gives the expected manifest location. For example, "Google/Chrome" yields
  // <home>/Library/Application
  // Support/Google/Chrome/NativeMessagingHosts/ai.tarmel.web_bridge.json.
  std::string manifest_of(std::string_view browser_dir) const {
    return home_.path() + "/Library/Application Support/" + std::string(browser_dir) +
           "/NativeMessagingHosts/ai.tarmel.web_bridge.json";
  }
  // Writes bridge-registry.json in the config directory as pretty JSON, with registry version 1
  // and the given entries, just as a running bridge would leave it.
  void write_registry(const std::vector<protocol::BridgeRegistryEntry>& entries) const {
    write_text(config_ / "bridge-registry.json", json::to_pretty(protocol::BridgeRegistry{1, entries}));
  }
};

// With no options the command targets chrome with its built-in extension id and the host beside
// tarmel-web. The file is compared byte for byte, which also shows it ends without a trailing
// newline.
TEST_F(Setup, InstallWritesTheChromeManifestByDefault) {
  const Exited r = run({"install-bridge"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string manifest = manifest_of("Google/Chrome");
  EXPECT_EQ(read_text(manifest), "{\n"
                                 "  \"name\": \"ai.tarmel.web_bridge\",\n"
                                 "  \"description\": \"Tarmel Web local browser bridge\",\n"
                                 "  \"path\": \"" + host_ + "\",\n"
                                 "  \"type\": \"stdio\",\n"
                                 "  \"allowed_origins\": [\n"
                                 "    \"chrome-extension://mkcfpnhodgabjelikmpnfcdoahgbelpk/\"\n"
                                 "  ]\n"
                                 "}");
  // The human-readable report has three lines: the manifest path, the host binary and the origins
  // joined into one line.
  EXPECT_EQ(r.out, "installed native host manifest for chrome at " + manifest + "\nhost binary: " + host_ +
                       "\nallowed origins: chrome-extension://mkcfpnhodgabjelikmpnfcdoahgbelpk/\n");
  EXPECT_EQ(r.err, "");
}

// Extension ids of the test's own: 32 letters a to p.
constexpr const char* kIdA = "abcdefghijklmnopabcdefghijklmnop";
constexpr const char* kIdB = "ponmlkjihgfedcbaponmlkjihgfedcba";
constexpr const char* kIdC = "ccgnillnpkmdnlghpclfgmdhodghlmpl";

std::string origin(const std::string& id) { return "chrome-extension://" + id + "/"; }

// Each case holds the flags after install-bridge, the browser's directory under Application
// Support, and the origins expected in exactly this order. In the edge case the expected list does
// not follow the order the ids were given.
TEST_F(Setup, InstallForEachBrowserWithItsOrigins) {
  struct Case {
    std::vector<std::string> args;
    std::string browser_dir;
    std::vector<std::string> origins;
  } cases[] = {
      // A pasted origin is the same id as the bare one, so it is listed once.
      {{"--browser", "edge", "--extension-id", kIdA, "--extension-id", origin(kIdA), "--extension-id",
        "ldhnbpcaegokmfjalpehcnbidkmogfae"},
       "Microsoft Edge",
       {"chrome-extension://ldhnbpcaegokmfjalpehcnbidkmogfae/", origin(kIdA)}},
      {{"--browser", "brave", "--extension-id", kIdB, "--extension-id", kIdA},
       "BraveSoftware/Brave-Browser",
       {origin(kIdB), origin(kIdA)}},
      {{"--browser", "chromium", "--extension-id", origin(kIdC)}, "Chromium", {origin(kIdC)}},
      {{"--browser", "chrome", "--extension-id", "mkcfpnhodgabjelikmpnfcdoahgbelpk"},
       "Google/Chrome",
       {"chrome-extension://mkcfpnhodgabjelikmpnfcdoahgbelpk/"}},
  };
  for (const auto& c : cases) {
    // --json switches stdout to the serialized InstallReport, so the whole report can be checked
    // against one built here.
    std::vector<std::string> args{"install-bridge", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Exited r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    InstallReport expect;
    // Every case starts with "--browser <name>", so args[1] is the browser the report must name.
    expect.browser = c.args[1];
    expect.manifest_path = manifest_of(c.browser_dir);
    expect.host_path = host_;
    expect.allowed_origins = c.origins;
    EXPECT_EQ(r.out, json::to_pretty(expect) + "\n");
    // The Windows registry key is still printed, as null and as the last field, rather than left
    // out.
    EXPECT_THAT(r.out, HasSubstr("\"windowsRegistryKey\": null\n}"));
    // The written manifest is parsed back, so the test checks what the browser would read and not
    // only what the command reported.
    auto written = bridge::install::read_native_host_manifest(read_text(expect.manifest_path));
    ASSERT_TRUE(written.ok()) << c.browser_dir;
    EXPECT_EQ(written->allowed_origins, c.origins);
    EXPECT_EQ(written->path, host_);
  }
  // Installing again replaces the origins.
  ASSERT_EQ(run({"install-bridge", "--browser", "brave", "--extension-id", kIdC}).status, 0);
  auto again = bridge::install::read_native_host_manifest(read_text(manifest_of("BraveSoftware/Brave-Browser")));
  ASSERT_TRUE(again.ok());
  // The second install lists only kIdC. Origins from the earlier brave install are dropped, not
  // merged.
  EXPECT_EQ(again->allowed_origins, std::vector<std::string>{origin(kIdC)});
}

// What the browser would refuse is a usage error, and nothing is written.
TEST_F(Setup, InstallRefusesWhatIsNotAnExtensionId) {
  // Each value fails in a different way: empty, too short, padded with spaces, a doubled scheme,
  // an empty id, a missing trailing slash, and a letter where the slash should be.
  const std::vector<std::string> bad = {
      "",
      "abc",
      " " + std::string(kIdC) + " ",
      "chrome-extension://" + origin(kIdC) + "/",
      "chrome-extension:///",
      "chrome-extension://" + std::string(kIdC),
      "chrome-extension://" + std::string(kIdC) + "x",  // ends in a letter, not the slash
  };
  for (const std::string& id : bad) {
    // A valid kIdA comes first, so the error must come from the second --extension-id alone. A
    // good id before a bad one must not lead to a partial write.
    const Exited r = run({"install-bridge", "--browser", "chromium", "--extension-id", kIdA, "--extension-id", id});
    // Status 2 marks a usage error, unlike the status 1 of the failures tested further down.
    EXPECT_EQ(r.status, 2) << id;
    EXPECT_EQ(r.out, "") << id;
    EXPECT_THAT(r.err, HasSubstr("error: --extension-id: '" + id +
                                 "' is not an extension id: expected 32 letters a-p (such as "
                                 "mkcfpnhodgabjelikmpnfcdoahgbelpk) or chrome-extension://<id>/"))
        << id;
  }
  // Validation ends before anything is created: not even the Library directory appears under the
  // home directory.
  EXPECT_FALSE(fs::exists(home_ / "Library"));
}

// The manifest is written beside its place and renamed there: a link planted at its
// path is replaced, and the file it points at is never written.
TEST_F(Setup, InstallNeverWritesThroughALinkAtTheManifestsPath) {
  const std::string manifest = manifest_of("Google/Chrome");
  fs::create_directories(fs::path(manifest).parent_path());
  const std::string victim = home_ / "precious.txt";
  write_text(victim, "the user's own file");
  // The manifest path is made a link to a file outside the manifest directory.
  fs::create_symlink(victim, manifest);

  const Exited r = run({"install-bridge"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(victim), "the user's own file");
  // symlink_status does not follow links, so this proves the link itself was replaced by a regular
  // file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(manifest)));
  auto written = bridge::install::read_native_host_manifest(read_text(manifest));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->path, host_);
  // Nothing but the manifest is left beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(manifest).parent_path()))
    names.push_back(e.path().filename().string());
  // Only the manifest may remain in the directory. A leftover temporary file from the
  // write-then-rename step would show up here.
  EXPECT_EQ(names, std::vector<std::string>{"ai.tarmel.web_bridge.json"});
}

// Each case fails with status 1, an exact stderr message and empty stdout. brave and chromium need
// an explicit id, browser names are matched exactly with no case folding or trimming, and a
// missing --host-path is refused.
TEST_F(Setup, InstallFailures) {
  const std::string missing = home_ / "no-such-host";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--browser", "brave"},
       "Error: no extension ids available for brave: pass `--extension-id <id>` (no web-store default is known for "
       "this browser yet)\n"},
      {{"--browser", "chromium", "--json"},
       "Error: no extension ids available for chromium: pass `--extension-id <id>` (no web-store default is known "
       "for this browser yet)\n"},
      {{"--browser", "Chrome"}, "Error: unsupported browser 'Chrome', expected chromium, chrome, edge, or brave\n"},
      {{"--browser", " chrome"}, "Error: unsupported browser ' chrome', expected chromium, chrome, edge, or brave\n"},
      {{"--host-path", missing},
       "Error: bridge host binary does not exist: " + missing +
           ". Build it with `cmake --build build --target tarmel-web-bridge` or pass --host-path.\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"install-bridge"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Exited r = run(args);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // None of the failures created anything under the home directory.
  EXPECT_FALSE(fs::exists(home_ / "Library"));
  // This environment has no HOME entry, so the manifest location cannot be worked out and the
  // command fails before writing.
  const Exited homeless = web({"install-bridge"}, clean_env({"TARMEL_WEB_CONFIG_DIR=" + config_.path()}));
  EXPECT_EQ(homeless.status, 1);
  EXPECT_EQ(homeless.err, "Error: unable to determine home directory\n");
}

// What stands in the manifest's way is named: the directory, the temporary file or the
// manifest itself, whichever failed.
TEST_F(Setup, InstallFailuresNameTheirPath) {
  // Each case plants one obstacle, runs the default install and checks the error's start and end.
  // Only the start and end are checked because the temporary file name between them varies.
  const std::string manifest = manifest_of("Google/Chrome");
  const std::string dir = fs::path(manifest).parent_path();
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string starts, ends;
  };
  // A file at <home>/Library makes creating the directory fail with errno 20. A directory at the
  // manifest path makes the final rename fail with errno 21.
  std::vector<Case> cases = {
      {"a file on the directory's path", [&] { write_text(home_ / "Library", "not a directory"); },
       "Error: create native host manifest directory " + dir + ": ", "Not a directory (os error 20)\n"},
      {"a directory at the manifest's path", [&] { fs::create_directories(fs::path(manifest) / "inside"); },
       "Error: write native host manifest: replace " + manifest + ": ", "Is a directory (os error 21)\n"},
  };
  // The superuser writes into any directory, whatever its mode.
  if (::geteuid() != 0)
    cases.push_back({"a directory it cannot write",
                     [&] {
                       fs::create_directories(dir);
                       // The directory is left owner read and search only, so creating the
                       // temporary manifest.tmp.* file beside the manifest fails with errno 13.
                       fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
                     },
                     "Error: write native host manifest: create " + manifest + ".tmp.",
                     ": Permission denied (os error 13)\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const Exited r = run({"install-bridge"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.starts) && r.err.ends_with(c.ends)) << r.err;
    // Write permission is restored first so remove_all can delete the read-only directory. Each
    // case's plant assumes Library does not exist yet.
    if (fs::exists(dir)) fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(home_ / "Library");
  }
}

TEST_F(Setup, NothingPlantedBesideTheManifestStopsTheInstall) {
  const std::string manifest = manifest_of("Google/Chrome");
  // The helper is given the manifest path and the home directory. The lambda counts the install as
  // a success only when it exits 0 and the manifest it wrote parses and names host_.
  tarmel::testing::expect_writes_past_planted_things(
      {{"install-bridge", manifest, [&] {
          const Exited r = run({"install-bridge"});
          EXPECT_EQ(r.status, 0) << r.err;
          auto written = bridge::install::read_native_host_manifest(read_text(manifest));
          return r.status == 0 && written.ok() && written->path == host_;
        }}},
      home_.path());
}

// --host-path names a link to the real host. Both the manifest and the JSON report carry the
// link's resolved target, host_, not the link itself.
TEST_F(Setup, InstallResolvesAHostPathLink) {
  const std::string link = home_ / "bridge-link";
  fs::create_symlink(host_, link);
  const Exited r = run({"install-bridge", "--host-path", link, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto written = bridge::install::read_native_host_manifest(read_text(manifest_of("Google/Chrome")));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written->path, host_);
  EXPECT_THAT(r.out, HasSubstr("\"hostPath\": \"" + host_ + "\""));
}

// The registry names five entries: two real sockets in the config dir, a regular file in the home
// dir, a socket path that does not exist, and a link to a socket elsewhere. All five entries are
// dropped, but only the two real sockets are deleted.
TEST_F(Setup, UninstallRemovesTheManifestTheRegistryAndOnlySockets) {
  ASSERT_EQ(run({"install-bridge", "--browser", "edge"}).status, 0);
  const std::string chrome_socket = config_ / "bridges/chrome.sock";
  const std::string edge_socket = config_ / "bridges/edge.sock";
  const std::string planted = home_ / "notes.txt";  // a file the registry names, which is not ours
  const std::string elsewhere = home_ / "other.sock";
  const std::string link = config_ / "bridges/link.sock";
  make_socket_file(chrome_socket);
  make_socket_file(edge_socket);
  make_socket_file(elsewhere);
  fs::create_symlink(elsewhere, link);
  write_text(planted, "keep me");
  write_registry({entry("c", chrome_socket, "chrome"), entry("e", edge_socket, "edge"), entry("p", planted, "chrome"),
                  entry("g", config_ / "bridges/gone.sock", std::nullopt), entry("l", link, "brave")});

  // The browser picks the manifest only; every bridge's socket is cleaned.
  const Exited r = run({"uninstall-bridge", "--browser", "edge"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed native host manifest: " + manifest_of("Microsoft Edge") +
                       "\nregistry cleanup: removed 5 entries and 2 socket files\n");
  EXPECT_FALSE(fs::exists(manifest_of("Microsoft Edge")));
  // symlink_status is used so that a leftover link would still count as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(chrome_socket)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(edge_socket)));
  EXPECT_EQ(read_text(planted), "keep me");
  // Neither the link nor the socket it points at is touched, so cleanup does not follow links.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_socket(elsewhere));
  EXPECT_FALSE(fs::exists(config_ / "bridge-registry.json"));
  // Cleanup removes the registry file but keeps the configuration directory; only --purge removes
  // that.
  EXPECT_TRUE(fs::is_directory(config_.path()));
}

TEST_F(Setup, UninstallWhenNothingIsInstalled) {
  const Exited r = run({"uninstall-bridge"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Uninstalling with nothing installed still succeeds, reporting the manifest as not installed
  // and zero removals.
  EXPECT_EQ(r.out, "native host manifest was not installed: " + manifest_of("Google/Chrome") +
                       "\nregistry cleanup: removed 0 entries and 0 socket files\n");

  const std::string socket = config_ / "bridges/c.sock";
  make_socket_file(socket);
  write_registry({entry("c", socket, "chrome")});
  // --keep-registry leaves both the registry and its socket. The JSON equals an UninstallReport
  // with only browser, manifest path and config dir set, so every other field stays at its
  // default.
  const Exited kept = run({"uninstall-bridge", "--keep-registry", "--json"});
  ASSERT_EQ(kept.status, 0) << kept.err;
  UninstallReport expect;
  expect.browser = "chrome";
  expect.manifest_path = manifest_of("Google/Chrome");
  expect.config_dir = config_.path();
  EXPECT_EQ(kept.out, json::to_pretty(expect) + "\n");
  EXPECT_TRUE(fs::exists(config_ / "bridge-registry.json"));
  EXPECT_TRUE(fs::is_socket(socket));

  const Exited bad_browser = run({"uninstall-bridge", "--browser", "firefox"});
  EXPECT_EQ(bad_browser.status, 1);
  EXPECT_EQ(bad_browser.err, "Error: unsupported browser 'firefox', expected chromium, chrome, edge, or brave\n");

  // A registry that cannot be parsed makes uninstall fail with status 1, and the file is left
  // unchanged.
  write_text(config_ / "bridge-registry.json", "{ not json");
  const Exited unreadable = run({"uninstall-bridge"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_THAT(unreadable.err, ::testing::StartsWith("Error: "));
  EXPECT_EQ(read_text(config_ / "bridge-registry.json"), "{ not json");
}

TEST_F(Setup, PurgeRemovesTheConfigurationDirectory) {
  ASSERT_EQ(run({"install-bridge"}).status, 0);
  const std::string socket = config_ / "bridges/c.sock";
  make_socket_file(socket);
  write_registry({entry("c", socket, "chrome")});
  write_text(config_ / "logs/bridge.log", "{}\n");
  // --purge does the manifest and registry cleanup first, then deletes the whole config directory,
  // including logs/.
  const Exited r = run({"uninstall-bridge", "--purge"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed native host manifest: " + manifest_of("Google/Chrome") +
                       "\nregistry cleanup: removed 1 entries and 1 socket files\npurged config directory: " +
                       config_.path() + "\n");
  EXPECT_FALSE(fs::exists(config_.path()));

  // Purging a config directory that is already gone succeeds and reports purgedConfig false. The
  // text output then has no purged line at all.
  const Exited again = run({"uninstall-bridge", "--purge", "--json"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("\"purgedConfig\": false\n}"));
  const Exited text = run({"uninstall-bridge", "--purge"});
  EXPECT_THAT(text.out, ::testing::Not(HasSubstr("purged")));
}

TEST_F(Setup, PurgeRefusesTheHomeDirectoryAndItsParents) {
  const std::string home = home_ / "users/me";
  fs::create_directories(home);
  write_text(home + "/precious", "x");
  // The three targets are the home directory, its parent, and a path with ".." and a trailing
  // slash that names the home directory. The error repeats each one as given.
  for (const std::string& dir : {home, home_ / "users", home_ / "users/../users/me/"}) {
    const Exited r = web({"uninstall-bridge", "--purge"}, clean_env({"HOME=" + home, "TARMEL_WEB_CONFIG_DIR=" + dir}));
    EXPECT_EQ(r.status, 1) << dir;
    EXPECT_EQ(r.err, "Error: refusing to purge " + dir +
                         ": the configuration directory is /, the home directory or a directory above it\n");
    EXPECT_EQ(read_text(home + "/precious"), "x");
  }
  // A directory inside the home directory is fine.
  EXPECT_TRUE(check_purge_target(home + "/.tarmel-web").ok());
  // "/" is refused outright, whatever the home directory is.
  auto root = check_purge_target("/");
  ASSERT_FALSE(root.ok());
  EXPECT_THAT(root.error().message, HasSubstr("refusing to purge /:"));
}

TEST_F(Setup, McpConfigNamesTheServerBesideTarmelWeb) {
  const Exited r = run({"mcp-config"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string env = "{\n      \"TARMEL_EXPOSE_ADVANCED\": \"1\"\n    }";
  std::string tools;
  // Builds the expected tools array text, with a comma before every name but the first and each
  // name on its own line. Names a then b give "\n    \"a\",\n    \"b\"".
  for (std::string_view name : kMcpToolNames) tools += std::string(tools.empty() ? "" : ",") + "\n    \"" + std::string(name) + "\"";
  EXPECT_EQ(r.out, "{\n"
                   "  \"schemaVersion\": \"tarmel.r5_mcp_config.v1\",\n"
                   "  \"serverName\": \"tarmel_ai_online\",\n"
                   "  \"transport\": \"stdio\",\n"
                   "  \"command\": \"" + server_ + "\",\n"
                   "  \"args\": [],\n"
                   "  \"env\": {\n"
                   "    \"TARMEL_EXPOSE_ADVANCED\": \"1\"\n"
                   "  },\n"
                   "  \"tools\": [" + tools + "\n  ],\n"
                   "  \"clientSnippets\": {\n"
                   "    \"claudeDesktop\": {\n"
                   "      \"mcpServers\": {\n"
                   "        \"tarmel_ai_online\": {\n"
                   "          \"args\": [],\n"
                   "          \"command\": \"" + server_ + "\",\n"
                   "          \"env\": {\n"
                   "            \"TARMEL_EXPOSE_ADVANCED\": \"1\"\n"
                   "          }\n"
                   "        }\n"
                   "      }\n"
                   "    },\n"
                   "    \"genericStdio\": {\n"
                   "      \"args\": [],\n"
                   "      \"command\": \"" + server_ + "\",\n"
                   "      \"env\": {\n"
                   "        \"TARMEL_EXPOSE_ADVANCED\": \"1\"\n"
                   "      },\n"
                   "      \"name\": \"tarmel_ai_online\",\n"
                   "      \"transport\": \"stdio\"\n"
                   "    }\n"
                   "  }\n"
                   "}\n");
  // The tool count is pinned, so adding or removing a tool also requires updating this test.
  EXPECT_EQ(kMcpToolNames.size(), 18u);

  // --format claude prints only the mcpServers block, the same as the claudeDesktop snippet of the
  // default output, with its keys in alphabetical order.
  const Exited claude = run({"mcp-config", "--format", "claude"});
  ASSERT_EQ(claude.status, 0) << claude.err;
  EXPECT_EQ(claude.out, "{\n"
                        "  \"mcpServers\": {\n"
                        "    \"tarmel_ai_online\": {\n"
                        "      \"args\": [],\n"
                        "      \"command\": \"" + server_ + "\",\n"
                        "      \"env\": {\n"
                        "        \"TARMEL_EXPOSE_ADVANCED\": \"1\"\n"
                        "      }\n"
                        "    }\n"
                        "  }\n"
                        "}\n");
}

TEST_F(Setup, McpConfigServerPathAndFormats) {
  const std::string missing = home_ / "not-built/tarmel-mcp-server";
  const std::string link = home_ / "server-link";
  fs::create_symlink(server_, link);
  // Returns the "command" field, or a message holding the whole output when it is missing, so a
  // failed comparison shows what was printed.
  const auto command_of = [&](const std::vector<std::string>& args) {
    const Exited r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    auto v = json::parse(r.out);
    return v && v->find("command") ? std::string(v->find("command")->as_string()) : "no command in " + r.out;
  };
  // Unlike install-bridge's --host-path, a server path that does not exist is accepted and printed
  // unchanged.
  EXPECT_EQ(command_of({"mcp-config", "--server-path", missing}), missing);
  // A server path that is a link is resolved to its target.
  EXPECT_EQ(command_of({"mcp-config", "--server-path", link}), server_);
  // Formats are matched exactly: case, spaces and the empty string are all refused with status 1
  // and nothing on stdout.
  for (const char* format : {"JSON", "yaml", " json", ""}) {
    const Exited r = run({"mcp-config", "--format", format});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: unsupported MCP config format '" + std::string(format) + "', expected json or claude\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace tarmel::cli

/*
 * Tests the path rules of bridge/paths and the UUID generator of bridge/ids by setting process
 * environment variables and comparing the exact strings produced. config_dir reads
 * TARMEL_WEB_CONFIG_DIR, HOME and USERPROFILE on every call, so each test applies its own Env
 * before calling anything. The cases cover empty and relative configuration directories, the
 * 99-byte socket threshold counted in lossy UTF-8, which characters disqualify a device id, and
 * how strictly origins and browser names are matched.
 */
#include "bridge/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "bridge/ids.hpp"

namespace tarmel::bridge {
namespace {

// Sets or clears the three variables the configuration directory depends on.
void set_env(const char* name, const char* value) {
  // Overwrite flag 1 replaces any earlier value. Unsetting, rather than setting empty, is what
  // lets lookup fall through, since an empty TARMEL_WEB_CONFIG_DIR is itself used.
  if (value)
    ::setenv(name, value, 1);
  else
    ::unsetenv(name);
}

struct Env {
  const char* config;
  const char* home;
  const char* profile;
  // All three variables are written each time, so no case depends on what the previous case left
  // set.
  void apply() const {
    set_env("TARMEL_WEB_CONFIG_DIR", config);
    set_env("HOME", home);
    set_env("USERPROFILE", profile);
  }
};

TEST(BridgePaths, ConfigDirRules) {
  struct Case {
    Env env;
    const char* expect;  // null: the error
  } cases[] = {
      {{"/cfg", "/home/u", "/prof"}, "/cfg"},
      {{"", "/home/u", nullptr}, ""},  // set but empty: used as it is
      {{"rel/dir ", nullptr, nullptr}, "rel/dir "},
      {{nullptr, "/home/u", "/prof"}, "/home/u/.tarmel-web"},
      {{nullptr, "/home/u/", nullptr}, "/home/u/.tarmel-web"},
      {{nullptr, nullptr, "/prof"}, "/prof/.tarmel-web"},
      {{nullptr, nullptr, nullptr}, nullptr},
  };
  // The cases run in order in one process; the last case, with everything unset, is the error
  // case.
  for (const auto& c : cases) {
    c.env.apply();
    auto dir = paths::config_dir();
    if (c.expect) {
      ASSERT_TRUE(dir.ok()) << c.expect;
      EXPECT_EQ(*dir, c.expect);
    } else {
      ASSERT_FALSE(dir.ok());
      EXPECT_EQ(dir.error().message, "unable to determine home directory");
      // Paths built on config_dir must fail too, which shows its error propagates instead of being
      // replaced by a default.
      EXPECT_FALSE(paths::bridge_socket_path("dev").ok());
      EXPECT_FALSE(paths::registry_path().ok());
    }
  }
}

TEST(BridgePaths, SocketPathMovesToTmpOver99Bytes) {
  // "<dir>/bridges/d.sock": the directory's length plus 15 bytes.
  const std::string base = "/" + std::string(83, 'c');  // 84 + 15 = 99
  // base is 84 bytes; adding "/bridges/" (9), "d" (1) and ".sock" (5) gives exactly 99, the
  // longest path that is kept.
  Env{base.c_str(), nullptr, nullptr}.apply();
  EXPECT_EQ(*paths::bridge_socket_path("d"), base + "/bridges/d.sock");
  // One more byte makes the path 100 bytes, so it moves to the fallback directory.
  const std::string longer = base + "c";
  Env{longer.c_str(), nullptr, nullptr}.apply();
  EXPECT_EQ(*paths::bridge_socket_path("d"), "/tmp/tarmel-web-bridges/d.sock");
  // Invalid UTF-8 counts as the three bytes of U+FFFD: 82 + 3 + 15 = 100.
  const std::string lossy = "/" + std::string(81, 'c') + "\xFF";
  Env{lossy.c_str(), nullptr, nullptr}.apply();
  EXPECT_EQ(*paths::bridge_socket_path("d"), "/tmp/tarmel-web-bridges/d.sock");
  // The fallback is not measured again.
  Env{"/c", nullptr, nullptr}.apply();
  // A 200-byte id makes the fallback path far longer than 99 bytes, and it is still returned.
  const std::string long_id(200, 'x');
  EXPECT_EQ(*paths::bridge_socket_path(long_id), "/tmp/tarmel-web-bridges/" + long_id + ".sock");
}

TEST(BridgePaths, DeviceIdMustBeOneFileName) {
  Env{"/c", nullptr, nullptr}.apply();
  // The bad ids are: empty, the dot names, slashes, an embedded NUL (built with an explicit length
  // so it survives), ESC, other C0 bytes, DEL, and U+0080 and U+009F, the ends of the C1 range.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0b", 3), "a\x1b[2J",
                                                         "\x01", "a\tb", "a\x1f", "a\x7f", "a\xC2\x80", "a\xC2\x9F"})
    EXPECT_FALSE(paths::bridge_socket_path(bad).ok()) << bad;
  EXPECT_EQ(*paths::bridge_socket_path("...x"), "/c/bridges/...x.sock");
  EXPECT_EQ(*paths::bridge_socket_path("dev 1"), "/c/bridges/dev 1.sock");
  // Past the control ranges, and bytes that are not UTF-8, as before.
  EXPECT_EQ(*paths::bridge_socket_path("a\xC2\xA0~"), "/c/bridges/a\xC2\xA0~.sock");
  EXPECT_EQ(*paths::bridge_socket_path("a\x85"), "/c/bridges/a\x85.sock");
}

TEST(BridgePaths, BrowserFromOrigin) {
  const std::string chrome = "chrome-extension://mkcfpnhodgabjelikmpnfcdoahgbelpk";
  const std::string edge = "chrome-extension://ldhnbpcaegokmfjalpehcnbidkmogfae";
  struct Case {
    std::string origin;
    std::optional<BrowserKind> expect;
  } cases[] = {
      {chrome + "/", BrowserKind::Chrome},
      {chrome, BrowserKind::Chrome},
      {"  " + chrome + "/ \n", BrowserKind::Chrome},
      {chrome + "/anything/else", BrowserKind::Chrome},
      {edge + "/", BrowserKind::Edge},
      {"CHROME-EXTENSION://mkcfpnhodgabjelikmpnfcdoahgbelpk/", std::nullopt},
      {"chrome-extension://MKCFPNHODGABJELIKMPNFCDOAHGBELPK/", std::nullopt},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", std::nullopt},
      {chrome + "x/", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
  };
  // Covers trimming, an origin with no path or with extra path after the id, case-sensitive
  // rejection of the scheme and the id, and ids that are unknown or one character longer.
  for (const auto& c : cases) EXPECT_EQ(paths::browser_from_extension_origin(c.origin), c.expect) << c.origin;
}

TEST(BridgePaths, BrowserKindIsExact) {
  // Each accepted name maps back through name() to the same text.
  for (std::string_view name : {"chromium", "chrome", "edge", "brave"}) {
    auto k = BrowserKind::from_str(name);
    ASSERT_TRUE(k.ok());
    EXPECT_EQ(k->name(), name);
  }
  // Wrong case, surrounding spaces, empty and unknown names all give the one message that quotes
  // the rejected text.
  for (std::string_view bad : {"Edge", " edge", "edge ", "", "firefox"}) {
    auto k = BrowserKind::from_str(bad);
    ASSERT_FALSE(k.ok());
    EXPECT_EQ(k.error().message,
              "unsupported browser '" + std::string(bad) + "', expected chromium, chrome, edge, or brave");
  }
}

// 8-4-4-4-12 lowercase hex digits, version 4, variant 10.
bool is_uuid_v4(const std::string& id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Index 14 holds the version digit. Index 19 holds the variant digit, whose top bits 10 allow
  // only 8, 9, a or b.
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(BridgeIds, UuidsAreVersion4AndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = ids::new_uuid_string();
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    seen.insert(id);
  }
  // A set of size 100 means no id repeated within 100 draws.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace tarmel::bridge

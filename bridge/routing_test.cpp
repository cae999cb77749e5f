/*
 * Checks entry order by joining the device ids that ordered_bridge_entries returns. Checks
 * browser_arg_or_env against combinations of option and TARMEL_BROWSER, with a fixture that
 * restores the variable after each test.
 */
#include "bridge/routing.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarmel::bridge::routing {
namespace {

protocol::BridgeRegistryEntry entry(const char* id, std::optional<std::string> browser) {
  protocol::BridgeRegistryEntry e;
  e.device_id = id;
  e.socket_path = std::string("/s/") + id;
  e.browser = std::move(browser);
  return e;
}

std::string order(const std::vector<protocol::BridgeRegistryEntry>& entries, std::optional<BrowserKind> browser) {
  std::string s;
  for (const auto* e : ordered_bridge_entries(entries, browser)) s += e->device_id;
  return s;
}

TEST(OrderedBridgeEntries, NewestFirstWithinEachGroup) {
  // File order: A chrome, B edge, C none, D chrome, E brave, F "Chrome" (unknown).
  const std::vector<protocol::BridgeRegistryEntry> entries = {
      entry("A", "chrome"), entry("B", "edge"),  entry("C", std::nullopt),
      entry("D", "chrome"), entry("E", "brave"), entry("F", "Chrome")};
  // Automatic: chrome D A, then the no-known group F C (F's capitalised name is not a kind), edge
  // B, no chromium, brave E.
  EXPECT_EQ(order(entries, std::nullopt), "DAFCBE");
  // A named chrome takes the no-known group after its own entries; no other named kind does.
  EXPECT_EQ(order(entries, BrowserKind::Chrome), "DAFC");
  EXPECT_EQ(order(entries, BrowserKind::Edge), "B");
  EXPECT_EQ(order(entries, BrowserKind::Chromium), "");
  EXPECT_EQ(order(entries, BrowserKind::Brave), "E");
  // Y's leading space and Z's unknown name both put them in the no-known group, which comes before
  // chromium.
  EXPECT_EQ(order({entry("X", "chromium"), entry("Y", " chrome"), entry("Z", "firefox")}, std::nullopt), "ZYX");
  EXPECT_EQ(order({}, std::nullopt), "");
}

// TARMEL_BROWSER set for the length of a test.
class BrowserEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembers any existing value so TearDown can restore it, or unset the variable if there was
    // none.
    if (const char* v = std::getenv("TARMEL_BROWSER")) saved_ = v;
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TARMEL_BROWSER", saved_->c_str(), 1);
    else
      ::unsetenv("TARMEL_BROWSER");
  }
  // nullptr unsets the variable, so the cases can test an absent variable as well as an empty one.
  static void set_env(const char* v) {
    if (v)
      ::setenv("TARMEL_BROWSER", v, 1);
    else
      ::unsetenv("TARMEL_BROWSER");
  }
  std::optional<std::string> saved_;
};

TEST_F(BrowserEnv, OptionThenVariableEachTrimmed) {
  struct Case {
    std::optional<std::string> option;
    const char* env;
    std::optional<BrowserKind> want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, nullptr, std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, " \t", std::nullopt},
      {"", nullptr, std::nullopt},
      {"edge", "brave", BrowserKind::Edge},
      {" edge\n", nullptr, BrowserKind::Edge},
      {"  ", "  brave  ", BrowserKind::Brave},
      {"\u3000", "chromium", BrowserKind::Chromium},
      {std::nullopt, "\u00a0chrome\u00a0", BrowserKind::Chrome},
      {std::nullopt, "\xff", std::nullopt},  // not valid UTF-8: as if unset
  };
  for (const auto& c : cases) {
    set_env(c.env);
    auto r = browser_arg_or_env(c.option);
    ASSERT_TRUE(r.ok()) << c.option.value_or("<none>") << " / " << (c.env ? c.env : "<unset>");
    EXPECT_EQ(*r, c.want) << c.option.value_or("<none>") << " / " << (c.env ? c.env : "<unset>");
  }
}

TEST_F(BrowserEnv, AnUnknownNameIsAnErrorNamingTheTrimmedText) {
  set_env(nullptr);
  // Trimming happens before parsing, and parsing is case-sensitive, so " Edge" fails naming
  // 'Edge'.
  auto r = browser_arg_or_env(" Edge");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "unsupported browser 'Edge', expected chromium, chrome, edge, or brave");
  set_env(" firefox ");
  auto e = browser_arg_or_env(std::nullopt);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "unsupported browser 'firefox', expected chromium, chrome, edge, or brave");
  // The option wins when it holds text, even over a bad variable.
  EXPECT_EQ(*browser_arg_or_env("brave"), std::optional<BrowserKind>(BrowserKind::Brave));
}

}  // namespace
}  // namespace tarmel::bridge::routing

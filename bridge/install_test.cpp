/*
 * Tests the manifest helpers: the exact text written, how the reader takes back object and array
 * forms and refuses bad ones, which ids and origins pass, the status forms, per-browser manifest
 * paths under a home directory set for the test, and the Windows path rewriting.
 */
#include "bridge/install.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/paths.hpp"

namespace tarmel::bridge {
namespace {

// Ids are not validated when writing: abc and def go into the origins as given.
TEST(NativeHostManifest, WrittenInTheBrowsersFormat) {
  EXPECT_EQ(install::native_host_manifest_json("/Applications/Tarmel.app/bin/tarmel-web-bridge", {"abc", "def"}),
            "{\n"
            "  \"name\": \"ai.tarmel.web_bridge\",\n"
            "  \"description\": \"Tarmel Web local browser bridge\",\n"
            "  \"path\": \"/Applications/Tarmel.app/bin/tarmel-web-bridge\",\n"
            "  \"type\": \"stdio\",\n"
            "  \"allowed_origins\": [\n"
            "    \"chrome-extension://abc/\",\n"
            "    \"chrome-extension://def/\"\n"
            "  ]\n"
            "}");
  // A path that is not UTF-8 is written as text with U+FFFD, so the file stays valid JSON.
  const std::string manifest = install::native_host_manifest_json("/opt/b\xff/host", {"x"});
  // 0xFF is not UTF-8, so it comes out as the three bytes of U+FFFD and the text still parses.
  EXPECT_NE(manifest.find("\"path\": \"/opt/b\xEF\xBF\xBD/host\""), std::string::npos) << manifest;
  auto back = install::read_native_host_manifest(manifest);
  ASSERT_TRUE(back.ok()) << back.error().display();
  // Reading the written text back yields the same origins, so the writer and reader agree on the
  // format.
  EXPECT_EQ(back->allowed_origins, std::vector<std::string>{"chrome-extension://x/"});
}

TEST(NativeHostManifest, ReadBack) {
  struct Case {
    const char* text;
    const char* error;  // null: reads as `expect`
    // Default-initialised, so error cases need not name an expected manifest.
    NativeHostManifest expect{};
  } cases[] = {
      {R"({"name":"n","description":"d","path":"/p","type":"stdio","allowed_origins":["o"]})", nullptr,
       {"n", "/p", "stdio", {"o"}}},
      {R"({"type":"t","path":"/p","name":"n"})", nullptr, {"n", "/p", "t", {}}},
      {R"(["n","/p","t"])", nullptr, {"n", "/p", "t", {}}},
      {R"(["n","/p","t",["a","b"]])", nullptr, {"n", "/p", "t", {"a", "b"}}},
      {R"(["n","/p"])", "invalid length 2, expected struct NativeHostManifest with 4 elements"},
      {R"({"name":"n","path":"/p"})", "missing field `type`"},
      {R"({"name":"n","path":"/p","type":"t","name":"m"})", "duplicate field `name`"},
      {R"({"name":"n","path":"/p","type":"t","allowed_origins":null})", "invalid type: null, expected a sequence"},
  };
  // The array form is positional. A missing allowed_origins reads as empty because the key is
  // defaulted, but an explicit null and a repeated key are both refused.
  for (const auto& c : cases) {
    auto m = install::read_native_host_manifest(c.text);
    if (c.error) {
      ASSERT_FALSE(m.ok()) << c.text;
      // Only the bare message is compared, not the display form.
      EXPECT_EQ(m.error().message, c.error) << c.text;
    } else {
      ASSERT_TRUE(m.ok()) << c.text << ": " << m.error().display();
      EXPECT_EQ(*m, c.expect) << c.text;
    }
  }
}

TEST(NativeHostManifest, ExtensionIdsAndOrigins) {
  const std::string id = "ccgnillnpkmdnlghpclfgmdhodghlmpl";
  struct Case {
    std::string input;
    std::optional<std::string> id;  // unset: refused
  };
  const std::vector<Case> cases = {
      {id, id},
      {"chrome-extension://" + id + "/", id},
      {"abcdefghijklmnopabcdefghijklmnop", "abcdefghijklmnopabcdefghijklmnop"},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {id + "a", std::nullopt},
      {id.substr(1), std::nullopt},
      {"qcgnillnpkmdnlghpclfgmdhodghlmpl", std::nullopt},  // q is past p
      {"Ccgnillnpkmdnlghpclfgmdhodghlmpl", std::nullopt},
      {" " + id, std::nullopt},
      {"chrome-extension://" + id, std::nullopt},
      {"chrome-extension://" + id + "//", std::nullopt},
      {"chrome-extension://chrome-extension://" + id + "//", std::nullopt},
      {"chrome-extension:///", std::nullopt},
      {"chrome-extension://", std::nullopt},
      {"CHROME-EXTENSION://" + id + "/", std::nullopt},
      {"moz-extension://" + id + "/", std::nullopt},
      {id + "/", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(install::extension_id_from_input(c.input), c.id) << c.input;
    // An origin is well-formed exactly when it is the origin of an id.
    const bool origin_form = c.input.starts_with("chrome-extension://") && c.id.has_value();
    EXPECT_EQ(install::first_malformed_origin({c.input}).has_value(), !origin_form) << c.input;
  }
  EXPECT_EQ(install::first_malformed_origin({}), std::nullopt);
  // Only the first malformed origin is returned, here x, though y is malformed too.
  EXPECT_EQ(install::first_malformed_origin({install::extension_origin(id), "x", "y"}), "x");
  EXPECT_EQ(install::invalid_extension_id_message("abc"),
            "'abc' is not an extension id: expected 32 letters a-p (such as mkcfpnhodgabjelikmpnfcdoahgbelpk) or "
            "chrome-extension://<id>/");
}

TEST(NativeHostManifest, StatusForms) {
  // JSON uses lower-case strings while the text form is capitalised.
  EXPECT_EQ(json::to_compact(std::vector<DiagnosticStatus>{DiagnosticStatus::Ok, DiagnosticStatus::Warning,
                                                           DiagnosticStatus::Failed}),
            R"(["ok","warning","failed"])");
  EXPECT_EQ(diagnostic_status_text(DiagnosticStatus::Ok), "Ok");
  EXPECT_EQ(diagnostic_status_text(DiagnosticStatus::Warning), "Warning");
  EXPECT_EQ(diagnostic_status_text(DiagnosticStatus::Failed), "Failed");
}

// Sets HOME and USERPROFILE for one test and puts them back after.
class HomeEnv : public ::testing::Test {
 protected:
  // Only variables that were set are saved, so TearDown unsets both and restores just those,
  // leaving an unset one unset.
  void SetUp() override {
    for (const char* name : {"HOME", "USERPROFILE"})
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
  }
  void TearDown() override {
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// With HOME set, each browser's manifest sits under Library/Application Support. Once HOME is
// unset the path falls back to USERPROFILE, and with neither it fails with a fixed message.
TEST_F(HomeEnv, ManifestPathUnderTheHomeOfEveryBrowser) {
  ::setenv("HOME", "/Users/u", 1);
  ::setenv("USERPROFILE", "/prof", 1);
  const std::string tail = "/NativeMessagingHosts/ai.tarmel.web_bridge.json";
  const std::pair<BrowserKind, std::string> cases[] = {
      {BrowserKind::Chromium, "/Users/u/Library/Application Support/Chromium" + tail},
      {BrowserKind::Chrome, "/Users/u/Library/Application Support/Google/Chrome" + tail},
      {BrowserKind::Edge, "/Users/u/Library/Application Support/Microsoft Edge" + tail},
      {BrowserKind::Brave, "/Users/u/Library/Application Support/BraveSoftware/Brave-Browser" + tail},
  };
  for (const auto& [kind, expect] : cases) {
    auto p = paths::native_host_manifest_path(kind);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, expect);
  }
  ::unsetenv("HOME");
  auto p = paths::native_host_manifest_path(BrowserKind::Chrome);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, "/prof/Library/Application Support/Google/Chrome" + tail);
  ::unsetenv("USERPROFILE");
  p = paths::native_host_manifest_path(BrowserKind::Chrome);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message, "unable to determine home directory");

  // Only two browser kinds have a built-in extension id; the others return nothing.
  EXPECT_EQ(paths::built_in_extension_id(BrowserKind::Chrome), "mkcfpnhodgabjelikmpnfcdoahgbelpk");
  EXPECT_EQ(paths::built_in_extension_id(BrowserKind::Edge), "ldhnbpcaegokmfjalpehcnbidkmogfae");
  EXPECT_FALSE(paths::built_in_extension_id(BrowserKind::Chromium));
  EXPECT_FALSE(paths::built_in_extension_id(BrowserKind::Brave));
}

// The extended-length prefix is stripped only when the system string is exactly windows and a UNC
// path or a drive letter with a path follows. A bare drive, a digit drive, a volume path, a
// capitalised system name and other systems keep the path unchanged.
TEST(NativeHostManifest, BrowserFriendlyPaths) {
  struct Case {
    const char* path;
    const char* os;
    const char* expect;
  } cases[] = {
      {R"(\\?\UNC\server\share)", "windows", R"(\\server\share)"},
      {R"(\\?\unc\server\share)", "windows", R"(\\server\share)"},
      {R"(\\?\C:\Program Files\x)", "windows", R"(C:\Program Files\x)"},
      {R"(\\?\c:/x)", "windows", R"(c:/x)"},
      {R"(\\?\C:)", "windows", R"(\\?\C:)"},
      {R"(\\?\1:\x)", "windows", R"(\\?\1:\x)"},
      {R"(\\?\Volume{x}\y)", "windows", R"(\\?\Volume{x}\y)"},
      {R"(C:\plain)", "windows", R"(C:\plain)"},
      {R"(\\?\UNC\server\share)", "macos", R"(\\?\UNC\server\share)"},
      {R"(\\?\C:\x)", "Windows", R"(\\?\C:\x)"},
      {"/usr/bin/x", "macos", "/usr/bin/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paths::browser_friendly_native_host_manifest_path_for_os(c.path, c.os), c.expect) << c.path << " " << c.os;
}

}  // namespace
}  // namespace tarmel::bridge

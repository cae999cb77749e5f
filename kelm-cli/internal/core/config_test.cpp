/*
 * Tests the configuration file through the environment: each test points KELM_CLI_CONFIG_DIR at
 * a/b under a fresh temporary directory and HOME at its home, so ConfigDir, LoadConfig and
 * SaveConfig touch nothing else. The cases cover how the directory is chosen, lenient decoding,
 * damaged files refused and left unchanged, the exact bytes and modes written, the order of
 * accounts, and several processes saving at once.
 */
#include "kelm-cli/internal/core/config.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kelm-cli/test_support.hpp"

namespace kelm::core {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

class ConfigFile : public ::testing::Test {
 protected:
  // The directory is two levels deep and does not exist yet, so saving must create both levels,
  // each with mode 0700.
  void SetUp() override {
    ::setenv("KELM_CLI_CONFIG_DIR", (dir_ / "a/b").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KELM_CLI_CONFIG_DIR");
    ::unsetenv("HOME");
  }
  std::string file() const { return dir_ / "a/b/config.json"; }
  TempDir dir_;
};

TEST_F(ConfigFile, Directory) {
  // TempDir converts to a path, so the comparisons are against the temporary directory itself.
  EXPECT_EQ(*ConfigDir(), dir_ / "a/b");
  ::setenv("KELM_CLI_CONFIG_DIR", "", 1);
  // An empty KELM_CLI_CONFIG_DIR counts as unset and falls back to HOME plus .config/kelm-cli.
  EXPECT_EQ(*ConfigDir(), dir_ / "home/.config/kelm-cli");
  ::setenv("KELM_CLI_CONFIG_DIR", "rel/dir", 1);
  // A relative directory is used as given, not made absolute.
  EXPECT_EQ(*ConfigPath(), "rel/dir/config.json");
}

TEST_F(ConfigFile, ReadingIsLenient) {
  struct Case {
    std::string text;
    std::string device;
    std::vector<std::pair<std::string, std::string>> users;
  };
  // Keys are matched in any case ("DEVICEID", "username"), the later of "deviceId" and "deviceid"
  // wins ("new"), unknown keys such as "extra" and "other" are skipped, and missing fields are
  // left empty.
  const Case cases[] = {
      {R"({"deviceId":"d","users":[{"userId":"1","userName":"a"}]})", "d", {{"1", "a"}}},
      {R"({"DEVICEID":"d","Users":[{"USERID":"1","username":"a","extra":true}],"other":{"x":[1]}})", "d", {{"1", "a"}}},
      {R"({"deviceId":"old","deviceid":"new","users":[]})", "new", {}},
      {R"({"users":[{"userName":"only a name"}]})", "", {{"", "only a name"}}},
      {"{}", "", {}},
  };
  for (const auto& c : cases) {
    auto cfg = DecodeConfig("f", c.text);
    ASSERT_TRUE(cfg.ok()) << c.text << ": " << cfg.error().text();
    EXPECT_EQ(cfg->DeviceID, c.device) << c.text;
    ASSERT_EQ(cfg->Users.size(), c.users.size()) << c.text;
    for (std::size_t i = 0; i < c.users.size(); ++i) {
      EXPECT_EQ(cfg->Users[i].UserID, c.users[i].first);
      EXPECT_EQ(cfg->Users[i].UserName, c.users[i].second);
    }
  }
  // Unknown keys are not carried over into the file.
  auto cfg = DecodeConfig("f", R"({"deviceId":"d","token":"secret","users":[]})");
  // The unknown "token" key is dropped, and the empty users list is omitted entirely, leaving only
  // deviceId.
  EXPECT_EQ(EncodeConfig(*cfg), "{\n  \"deviceId\": \"d\"\n}");
}

TEST_F(ConfigFile, DamagedFiles) {
  const std::pair<std::string, std::string> cases[] = {
      {"{not json", "key must be a string at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "invalid type: sequence, expected struct Config"},
      {"5", "invalid type: integer `5`, expected struct Config at line 1 column 1"},
      {R"({"users":{"userId":"1"}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"deviceId":"d"} x)", "trailing characters at line 1 column 18"},
  };
  // Each failure carries the prefix "parsing config PATH: " before the decoder's own message, and
  // LoadConfig never rewrites the bad file.
  for (const auto& [text, why] : cases) {
    WriteFile(file(), text);
    auto cfg = LoadConfig();
    ASSERT_FALSE(cfg.ok()) << text;
    EXPECT_EQ(cfg.error().text(), "parsing config " + file() + ": " + why);
    EXPECT_EQ(ReadFile(file()), text);  // left as it was
  }
}

TEST_F(ConfigFile, SavingAndAccounts) {
  // With no file present, loading succeeds with an empty Config and creates nothing.
  auto cfg = LoadConfig();
  ASSERT_TRUE(cfg.ok());
  EXPECT_FALSE(std::filesystem::exists(file()));
  ASSERT_TRUE(EnsureDeviceID(*cfg).ok());
  const std::string id = cfg->DeviceID;
  // A version-4 UUID is 36 characters. Position 14 holds the version digit 4, and position 19
  // holds the variant, one of 8, 9, a or b.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  // EnsureDeviceID has already saved: two-space indent, no final newline, and users omitted while
  // empty.
  EXPECT_EQ(ReadFile(file()), "{\n  \"deviceId\": \"" + id + "\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* d : {"a", "a/b"}) {
    ASSERT_EQ(::stat((dir_ / d).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  // The second upsert of "1" renames it in place, so "1" stays ahead of "2" and the escaped name
  // "a<b>&c" never reaches the file.
  cfg->UpsertUser("1", "a<b>&c");
  cfg->UpsertUser("2", "two");
  cfg->UpsertUser("1", "renamed");
  ASSERT_TRUE(SaveConfig(*cfg).ok());
  EXPECT_EQ(ReadFile(file()),
            "{\n  \"deviceId\": \"" + id + "\",\n  \"users\": [\n    {\n      \"userId\": \"1\",\n"
            "      \"userName\": \"renamed\"\n    },\n    {\n      \"userId\": \"2\",\n      \"userName\": \"two\"\n"
            "    }\n  ]\n}");
  // The CLI view takes the first user as the current one, here "1".
  EXPECT_EQ(LoadConfig()->ToCLIConfig().UserID, "1");
  cfg->RemoveUser("1");
  // Once "1" is removed, "2" moves to the front and becomes current.
  EXPECT_EQ(cfg->ToCLIConfig().UserName, "two");
  cfg->RemoveUser("2");
  ASSERT_TRUE(SaveConfig(*cfg).ok());
  EXPECT_EQ(ReadFile(file()), "{\n  \"deviceId\": \"" + id + "\"\n}");
  cfg->UpsertUser("x", "<&>");
  EXPECT_NE(EncodeConfig(*cfg).find("\\u003c\\u0026\\u003e"), std::string::npos);
  // Only the file is left in the directory.
  std::size_t entries = 0;
  // Counting regular files catches any temporary file that a save left behind.
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "a/b")) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigFile, SavesAtOnceLeaveAValidFile) {
  std::vector<pid_t> kids;
  for (int i = 0; i < 4; ++i) {
    const pid_t k = ::fork();
    if (k == 0) {
      Config c;
      c.DeviceID = "device-" + std::to_string(i);
      // Writer i uses names of i*50 characters (0, 50, 100 or 150), so each process writes a file
      // of a different length. A torn or interleaved write would fail to parse.
      for (int u = 0; u < 200; ++u) c.UpsertUser(std::to_string(u), std::string(static_cast<std::size_t>(i) * 50, 'n'));
      bool ok = true;
      for (int n = 0; n < 50; ++n) ok = SaveConfig(c).ok() && ok;
      _exit(ok ? 0 : 1);
    }
    kids.push_back(k);
  }
  for (pid_t k : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(k, &status, 0), k);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto cfg = LoadConfig();
  ASSERT_TRUE(cfg.ok()) << cfg.error().text();
  // Whichever writer renamed last, the file is one complete record with all 200 users.
  EXPECT_EQ(cfg->Users.size(), 200u);
}

}  // namespace
}  // namespace kelm::core

// The scripted_extension program as a person runs it by hand: the directories it makes
// for itself do not pile up under /tmp.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace tarmel::testing {
namespace {

namespace fs = std::filesystem;

// The text after "NAME " on the program's report line for NAME.
std::string reported(const std::string& out, std::string_view name) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(std::string(name) + " ")) return line.substr(name.size() + 1);
  return "";
}

TEST(ScriptedExtensionProgram, TheDirectoriesItMadeGoWhenNothingIsInThem) {
  auto given = platform::create_unique_dir("/tmp", "tse-given-");
  ASSERT_TRUE(given.ok());
  struct Case {
    std::vector<std::string> args;
    bool home_made;
    bool config_made;
  };
  const std::vector<Case> cases = {
      {{"--config-dir", *given}, true, false},
      {{"--home", *given}, false, true},
      {{}, true, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{std::string(TARMEL_BIN_DIR) + "/scripted_extension"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto child = platform::spawn(platform::SpawnOptions{argv, false, std::nullopt});
    ASSERT_TRUE(child.ok()) << child.error().message;
    // The end of its input closes the host's; both end.
    auto done = child->communicate("", std::chrono::seconds(20));
    ASSERT_TRUE(done.ok()) << done.error().message;
    ASSERT_FALSE(done->timed_out()) << done->out;
    const std::string home = reported(done->out, "home");
    const std::string config = reported(done->out, "config-dir");
    ASSERT_FALSE(home.empty()) << done->out;
    ASSERT_FALSE(config.empty()) << done->out;
    // The home it made stays empty and goes; the one it was given stays.
    EXPECT_EQ(fs::exists(home), !c.home_made) << home;
    // A configuration directory it made keeps the host's log, so it stays.
    EXPECT_TRUE(fs::exists(config)) << config;
    if (c.config_made) {
      EXPECT_TRUE(fs::exists(config + "/logs/bridge.log")) << done->out;
      fs::remove_all(config);
    }
  }
  EXPECT_TRUE(fs::is_directory(*given));
  fs::remove_all(*given);
}

}  // namespace
}  // namespace tarmel::testing

// The program as a user runs it: exact outputs and exit codes.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>

#include "json/reader.hpp"
#include "kelm-cli/cmd/parser.hpp"
#include "kelm-cli/cmd/root.hpp"
#include "kelm-cli/internal/auth/device_flow.hpp"
#include "kelm-cli/internal/auth/token.hpp"
#include "kelm-cli/internal/core/config.hpp"
#include "kelm-cli/internal/keychain/keychain.hpp"
#include "kelm-cli/test_support.hpp"
#include "testing/planted.hpp"

namespace kelm::cmd {
namespace {

using testing::BaseEnv;
using testing::ReadFile;
using testing::RunKelm;
using testing::TempDir;
using testing::WriteFile;

// The root help is compared whole, including the order of the command list and of the flags.
const char* kRootHelp =
    "kelm-cli — a command-line interface for Kelm (kelm).\n\nGetting started:\n"
    "  kelm-cli auth login       # Authenticate your account\n"
    "  kelm-cli group +list      # List your groups\n"
    "  kelm-cli api list         # Show all available MCP tools\n\n"
    "Usage:\n  kelm-cli [command]\n\nAvailable Commands:\n"
    "  api         Call kelm MCP tools directly\n"
    "  auth        Manage kelm authentication\n"
    "  completion  Generate shell completion script\n"
    "  config      Show build and login information\n"
    "  doctor      Check configuration and authentication health\n"
    "  group       Manage knowledge groups (Kelm)\n"
    "  help        Help about any command\n"
    "  note        Manage personal notes (笔记)\n"
    "  topic       Manage topics (主题)\n"
    "  user        User profile commands\n\n"
    "Flags:\n  -h, --help      help for kelm-cli\n  -v, --version   version for kelm-cli\n\n"
    "Use \"kelm-cli [command] --help\" for more information about a command.\n";

// Help for one command; it is reached both through `--help` and through `help config show`.
const char* kConfigShowHelp =
    "Show the current build version, server endpoint, and logged-in accounts.\n\n"
    "Usage:\n  kelm-cli config show [flags]\n\n"
    "Flags:\n  -h, --help   help for show\n      --json   Output as JSON\n";

const char* kApiRawHelp =
    "Call the call_kelm_api MCP tool with explicit HTTP-style flags.\n\nExamples:\n"
    "  kelm-cli api raw --method GET --path /v3/users/self\n"
    "  kelm-cli api raw --method POST --path /v2/groups/123/topics --body '{\"title\":\"Hello\",\"content\":\"World\"}'\n"
    "  kelm-cli api raw --method POST --path /v2/topics/<topic_id>/likes --body '{\"emoji_key\":\"[强]\"}'\n\n"
    "Output formats: json (default), table, csv\n\n"
    "Usage:\n  kelm-cli api raw --method METHOD --path PATH [flags]\n\n"
    "Flags:\n"
    "  -h, --help            help for raw\n"
    "      --method string   HTTP method: GET | POST | PUT | PATCH | DELETE\n"
    "      --path string     API path beginning with /v2/ or /v3/\n"
    "      --query string    Query parameters as a JSON object (default \"{}\")\n"
    "      --body string     Request body as a JSON object (default \"{}\")\n"
    "      --format string   Output format: json | table | csv (default \"json\")\n";

// Hidden flags stay out; int flags show no default.
const char* kTopicCreateHelp =
    "Create a new topic (post) in the given knowledge community.\n\nExamples:\n"
    "  kelm-cli topic +create --group-id 12345 --text \"Hello everyone!\"\n"
    "  kelm-cli topic +create --group-id 12345 --text \"请看附件\" --files photo.jpg,report.pdf\n\n"
    "Usage:\n  kelm-cli topic +create [flags]\n\n"
    "Flags:\n"
    "  -h, --help              help for +create\n"
    "      --json              Output result as JSON\n"
    "      --group-id string   Group ID\n"
    "      --text string       Topic body content\n"
    "      --files string      Comma-separated file paths to upload (images and files)\n";

// A group called without a shortcut prints this listing on stderr and exits 0.
const char* kNoteListing =
    "Use one of the following shortcuts:\n\n"
    "  note +create              Create a personal note\n"
    "  note +delete              Delete a note\n"
    "  note +detail              Show full details of a note\n"
    "  note +edit                Edit an existing note\n"
    "  note +list                List your personal notes\n\n";

// An unknown shortcut such as `group +unknown` also prints this listing and exits 0, whereas an
// unknown command is exit 5.
const char* kGroupListing =
    "Use one of the following shortcuts:\n\n"
    "  group +hashtags            List hashtags in a group\n"
    "  group +list                List groups you have joined\n"
    "  group +topics              List recent topics in a group\n\n";

// The envelope every command that needs a login prints when no user is configured, exit 11.
const char* kNotLoggedIn =
    "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"auth\",\n    \"message\": \"not logged in\",\n"
    "    \"hint\": \"run `kelm-cli auth login` to authenticate\"\n  }\n}\n";

// One run: its arguments and its exact stdout, stderr and exit code.
struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int code;
};

TEST(Program, VersionHelpListingsAndParserErrors) {
  TempDir dir;
  const Case cases[] = {
      {{"--version"}, "kelm-cli version 0.4.9\n", "", 0},
      {{"-v"}, "kelm-cli version 0.4.9\n", "", 0},
      {{}, kRootHelp, "", 0},
      {{"--help"}, kRootHelp, "", 0},
      {{"help"}, kRootHelp, "", 0},
      {{"config", "show", "--help"}, kConfigShowHelp, "", 0},
      {{"help", "config", "show"}, kConfigShowHelp, "", 0},
      {{"api", "raw", "-h"}, kApiRawHelp, "", 0},
      {{"topic", "+create", "--help"}, kTopicCreateHelp, "", 0},
      {{"note"}, "", kNoteListing, 0},
      {{"group"}, "", kGroupListing, 0},
      {{"group", "+unknown"}, "", kGroupListing, 0},
      {{"api", "call"}, "", "error: accepts 1 arg(s), received 0\n", 5},
      {{"api", "call", "a", "b"}, "", "error: accepts 1 arg(s), received 2\n", 5},
      {{"completion"}, "", "error: accepts 1 arg(s), received 0\n", 5},
      {{"completion", "tcsh"}, "", "error: invalid argument \"tcsh\" for \"kelm-cli completion\"\n", 5},
      {{"bogus"}, "", "error: unknown command \"bogus\" for \"kelm-cli\"\n", 5},
      {{"bogus", "config"}, "", "error: unknown command \"bogus\" for \"kelm-cli\"\n", 5},
      {{"config", "bogus"}, "", "error: unknown command \"bogus\" for \"kelm-cli config\"\n", 5},
      {{"doctor", "extra"}, "", "error: unknown command \"extra\" for \"kelm-cli doctor\"\n", 5},
      {{"api", "raw"}, "", "error: required flag(s) \"method\", \"path\" not set\n", 5},
      {{"api", "raw", "--method", "GET"}, "", "error: required flag(s) \"path\" not set\n", 5},
      {{"api", "raw", "--method", "GET", "--path", "/v2/x", "more"},
       "",
       "error: unknown command \"more\" for \"kelm-cli api raw\"\n",
       5},
      {{"help", "nope"}, "", "error: unknown help topic \"nope\"\n", 5},
  };
  // The joined arguments label each failure, because the table rows have no names of their own.
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    auto r = RunKelm(c.args, BaseEnv(dir));
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
    EXPECT_EQ(r.code, c.code) << name;
  }
  // Bad flags and values: the parser's own texts, always after "error: ", exit 5.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"config", "show", "--bogus"}, {"group", "+list", "--limit", "abc"},
        {"doctor", "--json"}, {"config", "show", "--json=maybe"}}) {
    // Each of these is rejected by the parser with exit 5, nothing on stdout, and the parser's own
    // message after "error: ".
    auto r = RunKelm(args, BaseEnv(dir));
    EXPECT_EQ(r.code, 5) << args.back();
    EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(Program, EveryCommandHasItsHelp) {
  cmdutil::Factory f;
  // The command tree is built in-process and walked depth first with a stack; each command's help
  // is then fetched from the program and compared to HelpText for the same path.
  const Command root = NewRootCmd(f);
  TempDir dir;
  // Walk the tree: each command's help holds its text, its use line and its visible flags.
  std::vector<std::pair<std::vector<std::string>, const Command*>> todo{{{}, &root}};
  int seen = 0;
  while (!todo.empty()) {
    auto [path, c] = todo.back();
    todo.pop_back();
    ++seen;
    std::vector<std::string> args = path;
    args.push_back("--help");
    auto r = RunKelm(args, BaseEnv(dir));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, HelpText(root, path));
    const std::string& about = c->long_help.empty() ? c->short_help : c->long_help;
    // A command's help begins with its long help, or with its short help when the long one is
    // empty, followed by a blank line and Usage.
    EXPECT_EQ(r.out.rfind(about + "\n\nUsage:\n", 0), 0u) << c->use;
    for (const auto& fl : c->flags)
      EXPECT_EQ(r.out.find("--" + fl.name + " ") != std::string::npos, !fl.hidden) << c->use << " " << fl.name;
    for (const auto& child : c->children) {
      auto p = path;
      p.push_back(child.Name());
      todo.push_back({p, &child});
    }
  }
  // 1 + 10 + 3 + 3 + 1 + 17 = 35 commands visited in total.
  EXPECT_EQ(seen, 1 + 10 + 3 + 3 + 1 + 17);  // root, its children, auth, api, config show, shortcuts
}

// The tool list and its examples are only checked at three points, not compared whole.
TEST(Program, ApiCallHelpListsTheTools) {
  TempDir dir;
  auto r = RunKelm({"api", "call", "--help"}, BaseEnv(dir));
  EXPECT_NE(r.out.find("  kelm-cli api call create_topic \\\n      --params "
                       "'{\"group_id\":\"12345\",\"title\":\"Hello\",\"content\":\"World\"}'\n\nAvailable tools:\n\n"
                       "  # User\n  kelm-cli api call get_self_info\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\n\n  # Notes\n  kelm-cli api call create_note --params '{\"text\":\"笔记内容\"}'\n\n"
                       "Output formats: json (default), table, csv\n\nUsage:\n  kelm-cli api call <method> [flags]\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("set_topic_tags --params '{\"topic_id\":\"123\",\"titles\":[\"标签1\",\"标签2\"]}'"),
            std::string::npos);
}

TEST(Program, ConfigShow) {
  TempDir dir;
  auto env = BaseEnv(dir);
  auto r = RunKelm({"config", "show"}, env);
  // Without a configuration, the accounts line shows none and asks the user to log in.
  EXPECT_EQ(r.out,
            "Version   : 0.4.9\nApp ID    : kelm-cli-0.4.9\nOAuth URL : https://kelm.tarmel.ai/oauth\n"
            "MCP URL   : https://kelm.tarmel.ai/topic/mcp/\nAccounts : (none) — run `kelm-cli auth login`\n");
  EXPECT_EQ(r.code, 0);
  r = RunKelm({"config", "show", "--json"}, env);
  EXPECT_EQ(r.out,
            "{\n  \"ok\": true,\n  \"data\": {\n    \"appId\": \"kelm-cli-0.4.9\",\n"
            "    \"mcpURL\": \"https://kelm.tarmel.ai/topic/mcp/\",\n    \"oauthURL\": \"https://kelm.tarmel.ai/oauth\",\n"
            "    \"users\": [],\n    \"version\": \"0.4.9\"\n  }\n}\n");
  // config show neither shows nor makes a device id.
  EXPECT_FALSE(std::filesystem::exists(dir / "config/config.json"));

  // Keys in other letter cases, and an unknown key x, still give both accounts, so the
  // configuration's keys are matched without regard to case and extra keys are ignored.
  WriteFile(dir / "config/config.json",
            R"({"DEVICEID":"d","Users":[{"userid":"158148418242","UserName":"A<&>"},{"userId":"7","userName":"张三"}],"x":1})");
  r = RunKelm({"config", "show"}, env);
  // Markup characters in a name are shown unchanged.
  EXPECT_NE(r.out.find("Accounts :\n  • A<&> (158148418242)\n  • 张三 (7)\n"), std::string::npos) << r.out;
  r = RunKelm({"config", "show", "--json"}, env);
  EXPECT_NE(r.out.find("    \"users\": [\n      {\n        \"userId\": \"158148418242\",\n"
                       "        \"userName\": \"A<&>\"\n      },\n"),
            std::string::npos)
      << r.out;

  // A name from the service holding a title escape, BEL and a C1 control: the text form
  // shows none of them; the JSON form keeps the writer's escapes.
  WriteFile(dir / "config/config.json", R"({"users":[{"userId":"9","userName":"Eve\u001b]0;pwned\u0007\u009b2J"}]})");
  // In the text form, each control character becomes `bad`: ESC before "]0;pwned", BEL after it,
  // and the C1 character before "2J".
  r = RunKelm({"config", "show"}, env);
  const std::string bad = "\xef\xbf\xbd";
  EXPECT_NE(r.out.find("  • Eve" + bad + "]0;pwned" + bad + bad + "2J (9)\n"), std::string::npos) << r.out;
  r = RunKelm({"config", "show", "--json"}, env);
  EXPECT_NE(r.out.find("\"userName\": \"Eve\\u001b]0;pwned\\u0007\xc2\x9b" "2J\""), std::string::npos) << r.out;

  WriteFile(dir / "config/config.json", "{not json");
  // An unparseable configuration makes `config show` an internal error (exit 5), with the parser's
  // line and column in the message.
  r = RunKelm({"config", "show"}, env);
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\"type\": \"internal\",\n    \"message\": \"load config: parsing config " +
                       (dir / "config/config.json") + ": key must be a string at line 1 column 2\""),
            std::string::npos)
      << r.err;
}

TEST(Program, Doctor) {
  TempDir dir;
  auto env = BaseEnv(dir);
  const std::string config = dir / "config/config.json";
  const std::string head =
      "✓ App ID               kelm-cli-0.4.9 (built-in)\n"
      "✓ OAuth URL            https://kelm.tarmel.ai/oauth\n"
      "✓ MCP URL              https://kelm.tarmel.ai/topic/mcp\n";

  // "Not logged in" is only a warning (⚠), so the run still passes with exit 0.
  auto r = RunKelm({"doctor"}, env);
  EXPECT_EQ(r.out, head + "✓ Config file          " + config +
                       "\n⚠ Authentication       not logged in — run `kelm-cli auth login`\n\nAll checks passed ✓\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);

  const std::string failed_tail =
      "\nSome checks failed. Follow the hints above to resolve them.\n";
  const std::string envelope =
      "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"internal\",\n    \"message\": \"doctor found issues\"\n"
      "  }\n}\n";

  WriteFile(config, "[1,");
  // A failed check prints its reason in the report on stdout and the fixed envelope on stderr,
  // with exit 5.
  r = RunKelm({"doctor"}, env);
  EXPECT_EQ(r.out, head + "✗ Config file          " + config + ": parsing config " + config +
                       ": invalid type: sequence, expected struct Config\n" + failed_tail);
  EXPECT_EQ(r.err, envelope);
  EXPECT_EQ(r.code, 5);

  WriteFile(config, R"({"deviceId":"d","users":[{"userId":"42","userName":"Alice"}]})");
  // A configured user whose token file is missing fails the authentication check.
  r = RunKelm({"doctor"}, env);
  EXPECT_EQ(r.out, head + "✓ Config file          " + config +
                       "\n✗ Authentication       no token for Alice (42) — run `kelm-cli auth login`\n" + failed_tail);
  EXPECT_EQ(r.err, envelope);
  EXPECT_EQ(r.code, 5);

  // With the token stored, the check passes.
  for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
  // StoreToken runs in this process, so the environment was first exported here to make it write
  // where the child process reads; the variables are removed again at the end of the test.
  ASSERT_TRUE(auth::StoreToken({"42", "Alice", "kelm-cli-d", "secret-token", 1700000000000}).ok());
  r = RunKelm({"doctor"}, env);
  EXPECT_EQ(r.out, head + "✓ Config file          " + config +
                       "\n✓ Authentication       Alice (42)\n\nAll checks passed ✓\n");
  EXPECT_EQ(r.code, 0);

  // A keychain that fails is a failed check with its reason.
  auto failing = env;
  // With this variable set, the keychain read fails and the doctor shows the error it returns.
  failing["KELM_TEST_KEYCHAIN_FAIL"] = "36";
  r = RunKelm({"doctor"}, failing);
  EXPECT_NE(r.out.find("✗ Authentication       keychain error: keychain: read master.key: exit status"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.code, 5);
  for (const auto& [k, v] : env) ::unsetenv(k.c_str());
}

// What is no file at config.json, a token file or device_auth_pending.json is refused
// at once, naming the file, and each command goes on as for a damaged file: no command
// waits for a writer of a pipe or reads a device without end.
TEST(Program, KeptFilesThatAreNoFilesAreRefusedAsDamagedOnes) {
  TempDir dir;
  auto env = BaseEnv(dir);
  const std::string config = dir / "config/config.json";
  const std::string token = dir / "home/Library/Application Support/kelm-cli/42.enc";
  const std::string pending = dir / "config/device_auth_pending.json";
  const std::string logged_in = R"({"deviceId":"d","users":[{"userId":"42","userName":"Alice"}]})";
  // Returns the envelope's message, or a marker followed by the whole of stderr when there is no
  // envelope, so a mismatch shows what was actually printed.
  const auto message = [](const std::string& err) {
    auto doc = tarmel::json::parse(err);
    const auto* e = doc.ok() ? doc->find("error") : nullptr;
    return e && e->find("message") ? std::string(e->find("message")->as_string()) : "no error envelope: " + err;
  };
  struct Case {
    std::string path;
    std::size_t limit;
    std::vector<std::string> args;
    int code;
    // What the run shows for the refusal's cause: a line of the doctor's report, or
    // the error envelope's message.
    std::function<std::string(const std::string&)> shown;
    bool on_stdout;
  };
  // The same refusal appears in different places: in the doctor's report on stdout with exit 5,
  // and in the error envelope on stderr with exit 5, except for a token under `auth status`, which
  // is an auth error with exit 11.
  const std::vector<Case> cases = {
      {config, core::kMaxConfigBytes, {"doctor"}, 5,
       [&](const std::string& cause) {
         return "✗ Config file          " + config + ": reading config " + config + ": " + cause + "\n";
       },
       true},
      {config, core::kMaxConfigBytes, {"auth", "status"}, 5,
       [&](const std::string& cause) { return "load config: reading config " + config + ": " + cause; }, false},
      {token, keychain::kMaxTokenFileBytes, {"doctor"}, 5,
       [&](const std::string& cause) {
         return "✗ Authentication       keychain error: keychain: read " + token + ": " + cause + "\n";
       },
       true},
      {token, keychain::kMaxTokenFileBytes, {"auth", "status"}, 11,
       [&](const std::string& cause) {
         return "could not read stored token for user 42: keychain: read " + token + ": " + cause;
       },
       false},
      {pending, auth::kMaxPendingDeviceBytes, {"auth", "status"}, 5,
       [&](const std::string& cause) {
         return "load pending device auth: read pending device auth " + pending + ": " + cause;
       },
       false},
  };
  for (const Case& c : cases) {
    // not_kept_files yields, for the given size limit, things that are not ordinary files, each
    // with a way to plant it and the cause the program should report.
    for (const tarmel::testing::NotAKeptFile& n : tarmel::testing::not_kept_files(c.limit)) {
      std::string command = "kelm-cli";
      for (const std::string& a : c.args) command += " " + a;
      SCOPED_TRACE(std::string(n.what) + " at " + c.path + ", " + command);
      // Every iteration starts from an empty config and home, and writes a logged-in configuration
      // unless the configuration itself is the path under test.
      std::filesystem::remove_all(dir / "config");
      std::filesystem::remove_all(dir / "home");
      if (c.path != config) WriteFile(config, logged_in);
      n.plant(c.path);
      const RunResult r = RunKelm(c.args, env);
      EXPECT_EQ(r.code, c.code) << r.out << r.err;
      if (c.on_stdout)
        EXPECT_NE(r.out.find(c.shown(n.cause)), std::string::npos) << r.out;
      else
        EXPECT_EQ(message(r.err), c.shown(n.cause));
      // symlink_status is used so that a planted link counts as present even if it points nowhere.
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(c.path)));  // left as it was
    }
  }
}

TEST(Program, CommandsThatNeedALogin) {
  TempDir dir;
  auto env = BaseEnv(dir);
  // No configuration and no login: the auth envelope, and a fresh device id on disk.
  auto r = RunKelm({"group", "+list"}, env);
  EXPECT_EQ(r.err, kNotLoggedIn);
  EXPECT_EQ(r.code, 11);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "config/config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string saved = ReadFile(dir / "config/config.json");
  EXPECT_EQ(saved.substr(0, 15), "{\n  \"deviceId\":");
  // The saved file is the template with an empty id plus 36 more characters, so the generated
  // device id is exactly 36 characters long.
  EXPECT_EQ(saved.size(), std::string("{\n  \"deviceId\": \"\"\n}").size() + 36);
  // The id, once saved, stays.
  (void)RunKelm({"user", "+info"}, env);
  // A later run reads the saved id and leaves the file byte-for-byte unchanged.
  EXPECT_EQ(ReadFile(dir / "config/config.json"), saved);

  // Required text flags are checked before the login.
  r = RunKelm({"group", "+topics"}, env);
  // A missing required flag is a validation error with exit 2, reported before any login check.
  EXPECT_EQ(r.err,
            "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"validation\",\n"
            "    \"message\": \"--group-id is required\"\n  }\n}\n");
  EXPECT_EQ(r.code, 2);
  r = RunKelm({"group", "+topics", "--group-id", ""}, env);
  // An empty value counts as missing.
  EXPECT_EQ(r.code, 2);

  // A current user without a token file.
  WriteFile(dir / "config/config.json", R"({"deviceId":"d","users":[{"userId":"","userName":"x"}]})");
  // A user with an empty id is treated as no login at all.
  r = RunKelm({"note", "+list"}, env);
  EXPECT_EQ(r.err, kNotLoggedIn);
  WriteFile(dir / "config/config.json", R"({"deviceId":"d","users":[{"userId":"42","userName":"Alice"}]})");
  // A user with an id but no token file gets its own message and a re-authenticate hint, still
  // exit 11.
  r = RunKelm({"note", "+list"}, env);
  EXPECT_EQ(r.err,
            "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"auth\",\n    \"message\": \"no stored token for user 42\",\n"
            "    \"hint\": \"run `kelm-cli auth login` to re-authenticate\"\n  }\n}\n");
  EXPECT_EQ(r.code, 11);

  // A configuration that does not read: an auth error naming the cause.
  WriteFile(dir / "config/config.json", "nope");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"api", "list"}, {"user", "+info"}}) {
    // Here an unreadable configuration is an auth error with exit 11, unlike `config show` and
    // `doctor`, where it is exit 5.
    r = RunKelm(args, env);
    EXPECT_EQ(r.code, 11);
    EXPECT_NE(r.err.find("\"message\": \"could not load configuration: parsing config "), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kelm::cmd

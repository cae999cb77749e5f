/*
 * Tests parse_command_line end to end through table-driven cases. The parse helper turns each
 * argument list into either a Command record or a ParseExit with a status and the text meant for
 * stdout and stderr. Accepted lines must equal a whole expected record, and refused lines must
 * give status 2, nothing on stdout and an error with the usage line of the command concerned. Help
 * and version must go to stdout with status 0. The last two tests check the top-level help: the
 * order of its subcommands, and that README.md holds it word for word.
 */
#include "cli/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tarmel::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Splits on white space, so it cannot make an empty argument or one with spaces around it; such
// cases are written as vectors instead. An empty line gives no arguments at all, which is the bare
// call.
std::vector<std::string> split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// command is set only when the line parsed into a command; otherwise exit carries the status and
// the stdout and stderr text.
struct Parsed {
  std::optional<Command> command;
  ParseExit exit;
};

Parsed parse(const std::vector<std::string>& args) {
  auto outcome = parse_command_line(args);
  // On success exit is left value-initialized, so the tests read it only when command is empty.
  if (auto* cli = std::get_if<Cli>(&outcome)) return {cli->command, {}};
  return {std::nullopt, std::get<ParseExit>(outcome)};
}

struct GoodCase {
  std::vector<std::string> args;
  Command expected;
};

using C = Command;
using B = BridgeCommand;
using Images = DownloadCommand::Images;

// Every command with nothing but what it requires, then with values in each form.
TEST(CommandLine, ParsesIntoTheRecords) {
  // Each group adds to the defaults: values joined with "=" or separated, extremes of each integer
  // type such as 4294967295, 18446744073709551615 and -2147483648, and "--browser=" filling an
  // empty text rather than leaving it unset. It also covers repeated options kept in order, and
  // words after "--" or in a value's place taken as values.
  const std::vector<GoodCase> cases = {
      // Defaults of every command.
      {{"install-bridge"}, C{C::InstallBridge{}}},
      {{"uninstall-bridge"}, C{C::UninstallBridge{}}},
      {{"doctor"}, C{C::Doctor{}}},
      {{"mcp-config"}, C{C::McpConfig{}}},
      {{"read", "https://a.test/"}, C{C::Read{.url = "https://a.test/"}}},
      {{"search", "cats"}, C{C::Search{.query = "cats"}}},
      {{"actions", "s1"}, C{C::Actions{.session_id = "s1"}}},
      {{"regions", "s1"}, C{C::Regions{.session_id = "s1"}}},
      {{"act", "s1", "--ref", "a1"}, C{C::Act{.session_id = "s1", .action_ref = "a1"}}},
      {{"scroll", "s1"}, C{C::Scroll{.session_id = "s1"}}},
      {{"wait", "s1"}, C{C::Wait{.session_id = "s1"}}},
      {{"batch", "steps.json"}, C{C::Batch{.file = "steps.json"}}},
      {{"download", "images", "u"}, C{DownloadCommand{Images{.url = "u"}}}},
      {{"screenshot"}, C{C::Screenshot{}}},
      {{"bridge", "list"}, C{B{B::List{}}}},
      {{"bridge", "sessions"}, C{B{B::Sessions{}}}},
      {{"bridge", "close", "s1"}, C{B{B::Close{.session_id = "s1"}}}},
      {{"bridge", "tabs"}, C{B{B::Tabs{}}}},
      {{"bridge", "bind"}, C{B{B::Bind{}}}},
      {{"bridge", "unbind"}, C{B{B::Unbind{}}}},

      // Values joined by "=", interleaved with the positional, the empty text.
      {{"read", "--format=json", "u", "--screens", "0", "--timeout-ms=0", "--local", "--browser="},
       C{C::Read{.url = "u", .local = true, .browser = "", .screens = 0, .timeout_ms = 0, .format = "json"}}},
      {{"read", "u", "--session-id", "s", "--incremental", "false"},
       C{C::Read{.url = "u", .session_id = "s", .incremental = false}}},
      {{"read", "u", "--incremental=true"}, C{C::Read{.url = "u", .incremental = true}}},
      {{"read", "u", "--screens", "4294967295", "--timeout-ms", "18446744073709551615"},
       C{C::Read{.url = "u", .screens = 4294967295u, .timeout_ms = 18446744073709551615ull}}},
      {{"search", "q", "--engine", "Bing", "--reuse-tab", "--format", "compact"},
       C{C::Search{.query = "q", .engine = "Bing", .reuse_tab = true, .format = "compact"}}},
      {{"scroll", "s", "--delta-y=-400", "--delta-x", "2147483647", "--exact", "--ref", "r", "--block", "end",
        "--screens", "2", "--max-attempts", "3", "--wait-after-scroll-ms", "50"},
       C{C::Scroll{.session_id = "s",
                   .ref_id = "r",
                   .delta_x = 2147483647,
                   .delta_y = -400,
                   .exact = true,
                   .wait_after_scroll_ms = 50,
                   .max_attempts = 3,
                   .block = "end",
                   .screens = 2}}},
      {{"scroll", "s", "--delta-x=-2147483648"}, C{C::Scroll{.session_id = "s", .delta_x = -2147483648}}},
      {{"act", "s", "--ref=a", "--value", "", "--key", "Enter", "--policy-confirmation-token", "t"},
       C{C::Act{.session_id = "s", .action_ref = "a", .value = "", .key = "Enter", .policy_confirmation_token = "t"}}},
      {{"wait", "s", "--visual-change", "--text", "done", "--url", "*/ok", "--format", "json"},
       C{C::Wait{.session_id = "s", .visual_change = true, .text = "done", .url = "*/ok", .format = "json"}}},
      {{"batch", "f", "--timeout-ms", "5000", "--continue-on-error"},
       C{C::Batch{.file = "f", .timeout_ms = 5000, .continue_on_error = true}}},
      {{"screenshot", "--url", "  ", "--session-id", "s", "--full-page", "--max-screens", "2", "-o", "out"},
       C{C::Screenshot{.url = "  ", .session_id = "s", .full_page = true, .max_screens = 2, .output = "out"}}},
      {{"download", "images", "u", "--output", "d", "--format", "png,jpg", "--min-size", "1kb", "--max", "0",
        "--include-bg", "--min-width", "1", "--max-height", "2"},
       C{DownloadCommand{Images{.url = "u",
                                .output = "d",
                                .formats = "png,jpg",
                                .min_width = 1,
                                .max_height = 2,
                                .min_size = "1kb",
                                .max = 0,
                                .include_backgrounds = true}}}},
      {{"download", "images", "-o", "d", "u"}, C{DownloadCommand{Images{.url = "u", .output = "d"}}}},

      // Repeatable options keep every value in order.
      {{"regions", "s", "--include-role", "a", "--include-role=b", "--max-results", "7", "--query", "q"},
       C{C::Regions{.session_id = "s", .query = "q", .max_results = 7, .include_roles = {"a", "b"}}}},
      {{"regions", "s", "--exclude-role", "x", "--include-role", "a", "--exclude-role", "y"},
       C{C::Regions{.session_id = "s", .include_roles = {"a"}, .exclude_roles = {"x", "y"}}}},
      {{"install-bridge", "--extension-id", "abcdefghijklmnopabcdefghijklmnop",
        "--extension-id=ponmlkjihgfedcbaponmlkjihgfedcba", "--host-path", "/h", "--json", "--browser", "Chrome"},
       C{C::InstallBridge{.browser = "Chrome",
                          .extension_ids = {"abcdefghijklmnopabcdefghijklmnop", "ponmlkjihgfedcbaponmlkjihgfedcba"},
                          .host_path = "/h",
                          .json = true}}},
      // A pasted origin, the form browsers show, is reduced to its id.
      {{"install-bridge", "--extension-id", "chrome-extension://ccgnillnpkmdnlghpclfgmdhodghlmpl/"},
       C{C::InstallBridge{.extension_ids = {"ccgnillnpkmdnlghpclfgmdhodghlmpl"}}}},
      {{"uninstall-bridge", "--purge", "--keep-registry"}, C{C::UninstallBridge{.keep_registry = true, .purge = true}}},
      {{"doctor", "--clean-stale", "--fix", "--json", "--mcp-server-path", "m", "--browser", "edge"},
       C{C::Doctor{.browser = "edge", .clean_stale = true, .fix = true, .json = true, .mcp_server_path = "m"}}},
      {{"mcp-config", "--format", "yaml", "--server-path=/s"}, C{C::McpConfig{.format = "yaml", .server_path = "/s"}}},
      {{"bridge", "sessions", "--browser", "edge"}, C{B{B::Sessions{.browser = "edge"}}}},
      {{"bridge", "close", "--browser", "brave", "s"}, C{B{B::Close{.browser = "brave", .session_id = "s"}}}},
      {{"bridge", "bind", "--tab-id", "0", "--target-id", "", "--screens", "2"},
       C{B{B::Bind{.target_id = "", .tab_id = 0, .screens = 2}}}},
      {{"bridge", "unbind", "--session-id", "s", "--target-id", "t"},
       C{B{B::Unbind{.session_id = "s", .target_id = "t"}}}},

      // Names of commands are plain values where a value is expected; a value that
      // looks like a flag of another option after "--" is a positional.
      {{"search", "read"}, C{C::Search{.query = "read"}}},
      {{"wait", "s", "--text", "--local=1"}, C{C::Wait{.session_id = "s", .text = "--local=1"}}},
      {{"search", "--", "--local=1"}, C{C::Search{.query = "--local=1"}}},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    // ASSERT stops at the first line that fails to parse and prints its arguments with the stderr
    // text, which names the cause.
    ASSERT_TRUE(p.command.has_value()) << ::testing::PrintToString(c.args) << "\n" << p.exit.err;
    // Whole records are compared, so a field filled that should have kept its default also fails
    // the case.
    EXPECT_TRUE(*p.command == c.expected) << ::testing::PrintToString(c.args);
  }
}

// Usage errors end with status 2, the message on stderr and nothing on stdout.
TEST(CommandLine, RefusesBadLinesWithStatusTwo) {
  // Each pair is a line and a piece of its expected message. The integer cases sit one past each
  // end of a type's range or use forms that parse_decimal refuses, such as a sign on an unsigned
  // value, hex and fractions. Options placed before the command or on a group such as bridge are
  // refused as unexpected.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--local read x", "unexpected argument: --local"},
      {"act s1", "--ref is required"},
      {"act s1 --ref", "--ref"},
      {"read", "URL is required"},
      {"download images", "URL is required"},
      {"bridge close", "SESSION_ID is required"},
      {"read x --incremental", "--incremental"},
      {"read x --incremental yes", "expected true or false"},
      {"read x --incremental TRUE", "expected true or false"},
      {"read x --screens=-1", "expected an unsigned 32-bit integer"},
      {"read x --screens 4294967296", "expected an unsigned 32-bit integer"},
      {"read x --screens 1.5", "expected an unsigned 32-bit integer"},
      {"read x --screens 0x10", "expected an unsigned 32-bit integer"},
      {"read x --timeout-ms 18446744073709551616", "expected an unsigned 64-bit integer"},
      {"scroll s --delta-x 2147483648", "expected a signed 32-bit integer"},
      {"scroll s --delta-x=-2147483649", "expected a signed 32-bit integer"},
      {"bridge bind --tab-id=-1", "expected an unsigned 32-bit integer"},
      {"bridge bind --tab-id 4294967296", "expected an unsigned 32-bit integer"},
      {"bridge bind --screens x", "expected an unsigned 32-bit integer"},
      {"read x --local=true", "--local, which takes no value"},
      {"doctor --json=false", "--json, which takes no value"},
      {"bridge --browser edge sessions", "unexpected arguments: --browser edge"},
      {"bridge list --browser x", "unexpected arguments: --browser x"},
      {"bridge foo", "unexpected argument: foo"},
      {"frobnicate", "unexpected argument: frobnicate"},
      {"read x y", "unexpected argument: y"},
      {"install-bridge --extension-id", "--extension-id"},
      {"install-bridge --extension-id abc", "'abc' is not an extension id: expected 32 letters a-p"},
      {"install-bridge --extension-id abcdefghijklmnopabcdefghijklmnopa", "expected 32 letters a-p"},
      {"install-bridge --extension-id abcdefghijklmnopabcdefghijklmnoq", "expected 32 letters a-p"},
      {"install-bridge --extension-id ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", "expected 32 letters a-p"},
      {"install-bridge --extension-id chrome-extension://ccgnillnpkmdnlghpclfgmdhodghlmpl",
       "or chrome-extension://<id>/"},
      {"install-bridge --extension-id chrome-extension://chrome-extension://ccgnillnpkmdnlghpclfgmdhodghlmpl//",
       "is not an extension id"},
      {"install-bridge --extension-id chrome-extension:///", "'chrome-extension:///' is not an extension id"},
      {"install-bridge --extension-id moz-extension://ccgnillnpkmdnlghpclfgmdhodghlmpl/", "is not an extension id"},
      {"install-bridge --extension-id ccgnillnpkmdnlghpclfgmdhodghlmpl --extension-id x", "'x' is not an extension id"},
      {"doctor --mcp-server-path", "--mcp-server-path"},
      {"mcp-config --server-path", "--server-path"},
      {"mcp-config --format", "--format"},
      {"bridge sessions --browser", "--browser"},
      {"read x --version", "unexpected argument: --version"},
  };
  // Every refusal must show the same shape, whatever its cause.
  for (const auto& [line, message] : cases) {
    const Parsed p = parse(split(line));
    EXPECT_FALSE(p.command.has_value()) << line;
    // Status 2 marks a usage error, set apart from the 0 of help and version.
    EXPECT_EQ(p.exit.status, 2) << line;
    EXPECT_EQ(p.exit.out, "") << line;
    EXPECT_THAT(p.exit.err, StartsWith("error: ")) << line;
    EXPECT_THAT(p.exit.err, HasSubstr(message)) << line;
    // The usage line must appear in the error as well, so the user sees the command's form next to
    // the message.
    EXPECT_THAT(p.exit.err, HasSubstr("Usage: tarmel-web")) << line;
  }
  // Values that white space cannot show: empty, and an id with spaces around it.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"install-bridge", "--extension-id", ""},
           {"install-bridge", "--extension-id="},
           {"install-bridge", "--extension-id", " ccgnillnpkmdnlghpclfgmdhodghlmpl "}}) {
    // The empty value, whether given as a separate word or after "=", and an id with spaces around
    // it are all refused, which shows the id is not trimmed before the check.
    const Parsed p = parse(args);
    EXPECT_FALSE(p.command.has_value()) << ::testing::PrintToString(args);
    EXPECT_EQ(p.exit.status, 2) << ::testing::PrintToString(args);
    // The whole message is matched here, including the example id and the origin form, so any
    // change to its wording must update this test.
    EXPECT_THAT(p.exit.err, HasSubstr("is not an extension id: expected 32 letters a-p (such as "
                                      "mkcfpnhodgabjelikmpnfcdoahgbelpk) or chrome-extension://<id>/"))
        << ::testing::PrintToString(args);
  }
}

TEST(CommandLine, UsageLineIsThatOfTheCommandConcerned) {
  // The usage line shown is that of the subcommand where the error happened, with its own
  // positionals, not that of the root app.
  EXPECT_THAT(parse(split("act s1")).exit.err, HasSubstr("Usage: tarmel-web act [OPTIONS] <SESSION_ID>"));
  EXPECT_THAT(parse(split("bridge bind --tab-id x")).exit.err, HasSubstr("Usage: tarmel-web bridge bind [OPTIONS]"));
}

// Help and version go to stdout with status 0; a bare call, and a group without its
// subcommand, show their help on stderr with status 2.
TEST(CommandLine, HelpAndVersion) {
  // Expected result of one line: its status, which stream must carry the text, and a piece of that
  // text.
  struct Case {
    std::string line;
    int status;
    bool on_stdout;
    std::string text;
  };
  // The empty line is the bare call, and "download" and "bridge" are groups given without a
  // subcommand; these three show help on stderr with status 2. The "unbind    " case checks the
  // padding of a subcommand name in the list.
  const std::vector<Case> cases = {
      {"--version", 0, true, "tarmel-web 0.1.0\n"},
      {"-V", 0, true, "tarmel-web 0.1.0\n"},
      {"--help", 0, true, "Tarmel Web rendered-page CLI\n"},
      {"-h", 0, true, "Usage: tarmel-web [OPTIONS] <COMMAND>"},
      {"", 2, false, "Tarmel Web rendered-page CLI\n"},
      {"download", 2, false, "Usage: tarmel-web download [OPTIONS] <COMMAND>"},
      {"bridge", 2, false, "Usage: tarmel-web bridge [OPTIONS] <COMMAND>"},
      {"download --help", 0, true, "Usage: tarmel-web download [OPTIONS] <COMMAND>"},
      {"bridge -h", 0, true, "unbind    "},
      {"bridge tabs --help", 0, true, "List the user's open browser tabs (distinct from Tarmel read sessions)"},
      {"bridge bind --help", 0, true, "Borrow an existing user tab as a Tarmel read target (surface=borrowed)"},
      {"bridge unbind --help", 0, true, "Release a borrowed-tab binding (never closes the user's tab)"},
      {"read --help", 0, true, "(locked \u00a711.5 D1)"},
      {"read x --help", 0, true, "--timeout-ms <TIMEOUT_MS> [default: 60000]"},
      {"act --help", 0, true, "--ref <ACTION_REF> (required)"},
      {"scroll -h", 0, true, "--block <BLOCK> [default: center]"},
      {"screenshot -h", 0, true, "Page to render and capture. Provide this OR --session-id"},
      {"download images -h", 0, true, "-o, --output <OUTPUT>"},
      {"install-bridge -h", 0, true, "--extension-id <EXTENSION_IDS>"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(split(c.line));
    EXPECT_FALSE(p.command.has_value()) << c.line;
    EXPECT_EQ(p.exit.status, c.status) << c.line;
    // The text must be on the chosen stream and the other stream must stay empty, so help and
    // errors are never split across both.
    const std::string& shown = c.on_stdout ? p.exit.out : p.exit.err;
    const std::string& other = c.on_stdout ? p.exit.err : p.exit.out;
    EXPECT_THAT(shown, HasSubstr(c.text)) << c.line;
    EXPECT_EQ(other, "") << c.line;
  }
  // The version output is matched exactly, trailing newline included, not as a substring.
  EXPECT_EQ(parse(split("--version")).exit.out, "tarmel-web 0.1.0\n");
}

// The top-level help lists the commands in their fixed order; browser commands have
// no about text.
TEST(CommandLine, TopLevelHelpListsTheCommandsInOrder) {
  const std::string help = top_level_help();
  const char* names[] = {"install-bridge", "uninstall-bridge", "doctor", "mcp-config", "read", "search",
                         "actions",        "regions",          "act",    "scroll",     "wait", "batch",
                         "download",       "screenshot",       "bridge"};
  // Searching starts at the "Subcommands:" heading, so a name that only appears earlier in the
  // help cannot match.
  std::size_t at = help.find("Subcommands:");
  ASSERT_NE(at, std::string::npos);
  for (const char* name : names) {
    // Each name must be alone on its line, so the entry has no description text after it.
    const std::size_t next = help.find("\n  " + std::string(name) + "\n", at);
    ASSERT_NE(next, std::string::npos) << name;
    // Starting at next + 1, just past the leading newline, lets the trailing newline of one entry
    // serve as the leading newline of the next. Each later search then proves the names come in
    // this order.
    at = next + 1;
  }
}

}  // namespace
}  // namespace tarmel::cli

namespace tarmel::cli {
namespace {

// The README shows the top-level help word for word.
TEST(CommandLine, ReadmeShowsTheTopLevelHelp) {
  const char* root = std::getenv("TARMEL_SOURCE_DIR");
  // The source directory comes from TARMEL_SOURCE_DIR, or the working directory when that variable
  // is unset.
  const std::string path = std::string(root ? root : ".") + "/README.md";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The help sits in the fenced block right after this marker. Everything up to the closing fence
  // must equal top_level_help() exactly, trailing newline included.
  const std::string marker = "<!-- tarmel-web --help -->\n```\n";
  const std::size_t start = readme.find(marker);
  ASSERT_NE(start, std::string::npos);
  const std::size_t body = start + marker.size();
  const std::size_t end = readme.find("```", body);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(readme.substr(body, end - body), top_level_help());
}

}  // namespace
}  // namespace tarmel::cli

// The real tarmel-web against the real tarmel-web-bridge, driven by the scripted
// extension: what each command sends, what it prints, how it routes between bridges
// and how it ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#include <sys/mount.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "bridge/registry.hpp"
#include "cli/printers.hpp"
#include "cli/test_support.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "protocol/search.hpp"
#include "testing/planted.hpp"
#include "testing/read_model_cases.hpp"
#include "testing/scripted_extension/harness.hpp"

namespace tarmel::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScriptedBridge;
using testing::ScriptedBridgeOptions;
using ::testing::StartsWith;

// The environment of a client of `bridge`, with TARMEL_BROWSER as given (unset by default).
std::vector<std::string> env_of(const ScriptedBridge& bridge, std::optional<std::string> browser = std::nullopt) {
  // Copies every variable of the bridge's client environment except TARMEL_BROWSER. A browser
  // given here is then the only one the command can see, and with none given the command routes
  // without a browser from the environment.
  std::vector<std::string> env;
  for (auto& kv : bridge.client_env())
    if (!kv.starts_with("TARMEL_BROWSER=")) env.push_back(kv);
  if (browser) env.push_back("TARMEL_BROWSER=" + *browser);
  return env;
}

// The same with standard output on /dev/full, where every write fails.
Exited web_to_full_disk(const std::vector<std::string>& args, std::vector<std::string> env) {
  // The shell takes kWeb as "$0" and the arguments as "$@". It points standard output at /dev/full
  // and then execs the command. The command's own writes are the ones that fail, and the shell
  // adds no output of its own.
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", kWeb};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_argv(std::move(argv), std::move(env));
}

// Reads a read-model fixture from the source tree and writes it as compact JSON, so it fits on one
// script line. A fixture that does not parse fails the test and yields "null", so the caller still
// gets a string to put in its script.
std::string compact_fixture(const char* name) {
  auto v = json::parse(testing::source_file(std::string("testing/fixtures/read_model/") + name));
  EXPECT_TRUE(v.ok());
  return v.ok() ? json::to_compact(*v) : "null";
}

// The params of a command frame as a value (keys sorted), written compact.
std::string params_of(const std::string& frame) {
  // Parsing and writing the params again makes the comparison independent of the order the host
  // put the keys in. A frame without params gives a text that includes the frame, so the failed
  // expectation shows what was sent.
  auto v = json::parse(frame);
  if (!v || !v->find("params")) return "no params in " + frame;
  return json::to_compact(*v->find("params"));
}

// The same form for an expected value.
std::string sorted(const std::string& text) {
  // Puts the expected params through the same parse and compact write as params_of, so both sides
  // of the comparison are in one form. Malformed expected JSON gives a text that cannot equal any
  // real params.
  auto v = json::parse(text);
  return v ? json::to_compact(*v) : "bad JSON in the test: " + text;
}

// Gives the command name of a frame, or a text naming the frame when it has none, so a mismatch
// shows the whole frame.
std::string command_of(const std::string& frame) {
  auto v = json::parse(frame);
  if (!v || !v->find("command")) return "not a command: " + frame;
  return std::string(v->find("command")->as_string());
}

class TarmelWeb : public ::testing::Test {
 protected:
  // The default script only announces the extension as ready and gives no replies. Tests that need
  // replies pass "on <command> ..." lines. The bridge is built here rather than in SetUp so each
  // test chooses its own script first.
  void start(std::vector<std::string> script = {"ready dev-1 9.9.9 chrome"}) {
    ScriptedBridgeOptions options;
    options.script = std::move(script);
    bridge_.emplace(std::move(options));
    // An ASSERT inside a helper only returns from start(). The test body goes on, but it has
    // already failed.
    ASSERT_TRUE(bridge_->ok()) << bridge_->failure();
  }
  // Requires start() to have run, since it dereferences bridge_. The environment carries no
  // TARMEL_BROWSER.
  Exited web(const std::vector<std::string>& args) { return cli::web(args, env_of(*bridge_)); }

  // Empty until start(), so every test must call start() before web().
  std::optional<ScriptedBridge> bridge_;
};

TEST_F(TarmelWeb, EachCommandSendsItsRequest) {
  start();
  // Both output directories live under the bridge's HOME, so the outputDir in the expected params
  // is an exact path.
  const std::string out_dir = bridge_->home() + "/pictures";
  // The expected search URL comes from the protocol's own builder. This checks that " DDG "
  // reaches DuckDuckGo, not how URLs are built.
  const std::string search_url = protocol::search_url(protocol::SearchEngine::DuckDuckGo, "cats and dogs");
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::string params;
  };
  // Each row pairs a command line with the command and params it must send. The rows cover several
  // normalisations. "--format compact" sends format "json". " DDG " is trimmed and matched. "
  // PNG,.jpg" becomes ["png","jpg"]. "1.5kb" becomes minSize 1500, counting k as 1000. A
  // whitespace URL is sent unchanged when a session id is also given. An empty target id is still
  // sent.
  const std::vector<Case> cases = {
      {{"read", "--local", "https://a.test/"},
       "readPage",
       R"({"url":"https://a.test/","screens":3,"timeoutMs":60000,"reuseTab":false,"format":"text"})"},
      {{"read", "--local", "https://a.test/", "--format", "compact", "--session-id", "s1", "--incremental", "false",
        "--screens", "0", "--timeout-ms", "5"},
       "readPage",
       R"({"url":"https://a.test/","screens":0,"timeoutMs":5,"reuseTab":false,"sessionId":"s1","format":"json","incremental":false})"},
      {{"search", "--local", "cats and dogs", "--engine", " DDG ", "--reuse-tab", "--format", "chunks"},
       "readPage",
       R"({"url":")" + search_url + R"(","screens":3,"timeoutMs":60000,"reuseTab":true,"format":"chunks"})"},
      {{"actions", "--local", "s1", "--format", "json"}, "getActionableElements", R"({"sessionId":"s1"})"},
      {{"regions", "--local", "s1", "--include-role", "a", "--include-role", "b", "--max-results", "3"},
       "getPageRegions",
       R"({"sessionId":"s1","maxResults":3,"includeRoles":["a","b"],"excludeRoles":[]})"},
      {{"regions", "--local", "s1"}, "getPageRegions", R"({"sessionId":"s1","includeRoles":[],"excludeRoles":[]})"},
      {{"act", "--local", "s1", "--ref", "a1", "--value", "v", "--policy-confirmation-token", "t"},
       "performAction",
       R"({"sessionId":"s1","actionId":"a1","value":"v","timeoutMs":60000,"policyConfirmationToken":"t"})"},
      {{"scroll", "--local", "s1", "--delta-y=-400", "--ref", "r"},
       "scrollPage",
       R"({"sessionId":"s1","refId":"r","deltaY":-400,"exact":false,"block":"center","screens":1,"timeoutMs":60000,"format":"text"})"},
      {{"wait", "--local", "s1"},
       "waitForVisualChange",
       R"({"sessionId":"s1","visualChange":false,"timeoutMs":60000})"},
      {{"wait", "--local", "s1", "--visual-change", "--text", "done", "--url", "*/ok"},
       "waitForVisualChange",
       R"({"sessionId":"s1","visualChange":true,"text":"done","urlPattern":"*/ok","timeoutMs":60000})"},
      {{"download", "images", "--local", "https://a.test/", "-o", out_dir, "--format", " PNG,.jpg", "--min-size",
        "1.5kb", "--max-width", "800"},
       "downloadPageImages",
       R"({"url":"https://a.test/","outputDir":")" + out_dir +
           R"(","screens":3,"reuseTab":false,"includeBackgrounds":false,"timeoutMs":60000,"formats":["png","jpg"],"maxWidth":800,"minSize":1500,"max":50})"},
      {{"screenshot", "--local", "--url", "  ", "--session-id", "s1", "-o", out_dir},
       "captureScreenshot",
       R"({"url":"  ","sessionId":"s1","fullPage":false,"format":"png","reuseTab":false,"maxScreens":20,"timeoutMs":60000})"},
      {{"bridge", "sessions"}, "listSessions", "{}"},
      {{"bridge", "close", "s1"}, "closeSession", R"({"sessionId":"s1"})"},
      {{"bridge", "tabs"}, "listTabs", "{}"},
      {{"bridge", "bind", "--tab-id", "4"}, "bindTab", R"({"tabId":4})"},
      {{"bridge", "unbind", "--target-id", ""}, "unbindTab", R"({"targetId":""})"},
  };
  // The script has no replies for these commands, so success is not required; the loop only rules
  // out status 2. Each frame is taken in the order the commands ran, so a command that sent
  // nothing would show up as the next command's frame here.
  for (const auto& c : cases) {
    const Exited r = web(c.args);
    EXPECT_NE(r.status, 2) << ::testing::PrintToString(c.args) << r.err;
    auto frame = bridge_->wait_for("frame");
    ASSERT_TRUE(frame.has_value()) << ::testing::PrintToString(c.args) << "\n" << r.err;
    EXPECT_EQ(command_of(*frame), c.command) << ::testing::PrintToString(c.args);
    EXPECT_EQ(params_of(*frame), sorted(c.params)) << ::testing::PrintToString(c.args);
  }
}

TEST_F(TarmelWeb, WithoutLocalNothingIsSent) {
  start();
  // These commands lack --local and must fail with status 1 and print nothing. The first row also
  // has a bad format and a browser, and the message shows the --local check comes before either of
  // them.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"read", "u", "--format", "bogus", "--browser", "firefox"}, "reads"},
      {{"search", "q"}, "searches"},
      {{"actions", "s"}, "action queries"},
      {{"regions", "s"}, "region queries"},
      {{"act", "s", "--ref", "a"}, "browser actions"},
      {{"scroll", "s"}, "browser scrolls"},
      {{"wait", "s"}, "browser waits"},
      {{"batch", "/nonexistent.json"}, "browser batches"},
      {{"download", "images", "u"}, "image downloads"},
      {{"screenshot"}, "screenshots"},
  };
  for (const auto& [args, what] : cases) {
    const Exited r = web(args);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, "Error: only --local " + what + " are supported in this repository\n") << what;
  }
  // The batch row in the next table needs a file that exists and parses, so that only its --format
  // is wrong.
  const std::string steps = bridge_->home() + "/steps.json";
  std::ofstream(steps) << R"({"steps":[{"type":"listSessions"}]})";
  // With --local, each of these fails on its arguments before anything is sent. The messages show
  // values as the command used them: " Edge" is trimmed to 'Edge', and "Yahoo" is lowercased to
  // 'yahoo'. ",." leaves no format at all.
  const std::vector<std::pair<std::vector<std::string>, std::string>> checked_first = {
      {{"screenshot", "--local", "--url", "  ", "--browser", "firefox"},
       "screenshot requires either --url or --session-id"},
      {{"bridge", "bind", "--browser", "firefox"}, "bind requires --target-id or --tab-id"},
      {{"bridge", "unbind"}, "unbind requires --session-id or --target-id"},
      {{"read", "--local", "u", "--format", "JSON"},
       "unsupported format 'JSON', expected text, chunks, compact, or json"},
      {{"read", "--local", "u", "--browser", " Edge"},
       "unsupported browser 'Edge', expected chromium, chrome, edge, or brave"},
      {{"search", "--local", "q", "--engine", "Yahoo"},
       "unsupported search engine 'yahoo', expected google, bing, duckduckgo, baidu, or sogou"},
      {{"download", "images", "--local", "u", "--format", ",."}, "--format must include at least one image format"},
      {{"download", "images", "--local", "u", "--max-size", "5 tb"}, "unsupported byte size suffix 'tb'"},
      // The formats of the replies printed as text or JSON: an action must not be
      // performed by a command that then fails on its format.
      {{"act", "--local", "s1", "--ref", "a1", "--format", "yaml"}, "unsupported format 'yaml', expected text or json"},
      {{"wait", "--local", "s1", "--format", "compact"}, "unsupported format 'compact', expected text or json"},
      {{"batch", "--local", steps, "--format", "JSON"}, "unsupported format 'JSON', expected text or json"},
      {{"actions", "--local", "s1", "--format", "yaml"}, "unsupported format 'yaml', expected text or json"},
      {{"regions", "--local", "s1", "--format", ""}, "unsupported format '', expected text or json"},
  };
  // Only the standard error text and the status are checked here. The proof that nothing went out
  // comes after the loop.
  for (const auto& [args, message] : checked_first) {
    const Exited r = web(args);
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_EQ(r.err, "Error: " + message + "\n");
  }
  // A ping behind the commands, answered, shows that the host had read all they sent.
  bridge_->send("ping p-last");
  auto pong = bridge_->wait_for("frame");
  ASSERT_TRUE(pong.has_value());
  EXPECT_THAT(*pong, HasSubstr(R"("requestId":"p-last")"));
  // The pong is the only frame the host wrote, so none of the commands above reached the
  // extension.
  EXPECT_TRUE(bridge_->commands().empty()) << ::testing::PrintToString(bridge_->lines("frame"));
}

TEST_F(TarmelWeb, ReadRepliesInEachFormat) {
  // One fixture is the reply to every readPage command, whatever format the command asks for.
  const std::string read = compact_fixture("read_response.json");
  start({"ready dev-1 9.9.9 chrome", "on readPage data " + read});
  auto data = json::parse(read);
  ASSERT_TRUE(data.ok());
  // Builds the expected output with the same printer the command uses. The test therefore checks
  // that --format picks the right printer and that the output is written exactly, not the
  // printer's own text.
  const auto expect = [&](ReadOutputFormat f) {
    auto p = print_read_bridge_response(protocol::LocalBridgeResponse{true, *data, std::nullopt}, f);
    return p.ok() ? p->text : p.error().message;
  };
  const std::vector<std::pair<std::string, ReadOutputFormat>> formats = {{"text", ReadOutputFormat::Text},
                                                                         {"chunks", ReadOutputFormat::Chunks},
                                                                         {"compact", ReadOutputFormat::Compact},
                                                                         {"json", ReadOutputFormat::Json}};
  for (const auto& [name, f] : formats) {
    const Exited r = web({"read", "--local", "https://a.test/", "--format", name});
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, expect(f)) << name;
    EXPECT_EQ(r.err, "");
  }
  // The text form without the fixture's control characters.
  EXPECT_EQ(web({"read", "--local", "u"}).out, platform::terminal_text(data->find("text")->as_string()) + "\n");
}

TEST_F(TarmelWeb, AReplysErrorIsTheFailure) {
  // "both" gives a reply with data and an error. The error is what the command reports, and the
  // data is not printed. "neither" gives a reply with no data and no error, which the command
  // reports as an internal error.
  start({"ready dev-1 9.9.9 chrome", R"(on readPage both {"text":"x"} {"code":"PAGE_READ_FAILED","message":"boom"})",
         "on listTabs neither"});
  const Exited r = web({"read", "--local", "u"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: page read failed: boom\n");
  const Exited tabs = web({"bridge", "tabs"});
  EXPECT_EQ(tabs.status, 1);
  EXPECT_EQ(tabs.err, "Error: internal error: bridge returned no tab list data\n");
}

TEST_F(TarmelWeb, ActWaitAndBatchFailWhenTheReplyReportsAFailure) {
  // The fixture comments give the status each reply carries. Neither is success, so each command
  // must print the record and still fail.
  const std::string action = compact_fixture("browser_action_response.json");    // confirmationRequired
  const std::string wait = compact_fixture("visual_change_wait_response.json");  // timeout
  start({"ready dev-1 9.9.9 chrome", "on performAction data " + action, "on waitForVisualChange data " + wait,
         R"(on readPage error {"code":"PAGE_READ_FAILED","message":"boom"})"});

  const Exited act = web({"act", "--local", "s1", "--ref", "a1"});
  EXPECT_EQ(act.status, 1);
  // The record is printed to standard output before the failure is reported on standard error. The
  // failing status does not hide the reply.
  EXPECT_THAT(act.out, StartsWith("Action: "));
  EXPECT_THAT(act.err, StartsWith("Error: browser action did not succeed: status=confirmationRequired stop="));
  const Exited act_json = web({"act", "--local", "s1", "--ref", "a1", "--format", "json"});
  EXPECT_EQ(act_json.status, 1);
  // In JSON form too, the failed action's record is printed, starting with its sessionId.
  EXPECT_THAT(act_json.out, StartsWith("{\n  \"sessionId\": "));

  const Exited w = web({"wait", "--local", "s1"});
  EXPECT_EQ(w.status, 1);
  EXPECT_THAT(w.out, StartsWith("Wait: status=timeout "));
  EXPECT_THAT(w.err, StartsWith("Error: visual wait did not succeed: status=timeout stop="));

  const std::string file = bridge_->home() + "/steps.json";
  std::ofstream(file)
      << R"({"steps":[{"id":"r1","type":"read","params":{"url":"https://a.test/"}},{"type":"listSessions"}]})";
  const Exited b = web({"batch", "--local", file});
  EXPECT_EQ(b.status, 1) << b.err;
  EXPECT_THAT(b.out, StartsWith("Batch: status=failed "));
  EXPECT_THAT(b.out, HasSubstr("\n0. read id=r1 status=failed elapsed="));
  EXPECT_THAT(b.out, HasSubstr(" error=page read failed: boom\n"));
  EXPECT_THAT(b.err, StartsWith("Error: batch did not succeed: status=failed"));
}

TEST_F(TarmelWeb, SuccessfulActWaitAndBatchExitZero) {
  auto action = json::parse(compact_fixture("browser_action_response.json"));
  auto wait = json::parse(compact_fixture("visual_change_wait_response.json"));
  ASSERT_TRUE(action.ok() && wait.ok());
  // The same fixtures with their status set to success, so the only difference from the failing
  // test is the status.
  action->set("status", json::JsonValue("success"));
  wait->set("status", json::JsonValue("success"));
  start({"ready dev-1 9.9.9 chrome", "on performAction data " + json::to_compact(*action),
         "on waitForVisualChange data " + json::to_compact(*wait), "on listSessions data {\"sessions\":[]}"});
  EXPECT_EQ(web({"act", "--local", "s1", "--ref", "a1"}).status, 0);
  EXPECT_EQ(web({"wait", "--local", "s1"}).status, 0);

  const std::string file = bridge_->home() + "/steps.json";
  // The file asks for 90000 ms and for stopping on errors. The command line below overrides both,
  // and the JSON runs show which timeout was used: the file's 90000 without the flag, and 5000
  // with it.
  std::ofstream(file) << R"({"timeoutMs":90000,"stopOnError":true,"steps":[{"type":"listSessions"}]})";
  const Exited b = web({"batch", "--local", file, "--timeout-ms", "5000", "--continue-on-error"});
  EXPECT_EQ(b.status, 0) << b.out << b.err;
  EXPECT_THAT(b.out, StartsWith("Batch: status=success stop="));
  EXPECT_THAT(b.out, HasSubstr("steps=1/1"));
  const Exited j = web({"batch", "--local", file, "--format", "json"});
  EXPECT_EQ(j.status, 0);
  EXPECT_THAT(j.out, HasSubstr("\"schemaVersion\": \"tarmel.batch.v1\""));
  EXPECT_THAT(j.out, HasSubstr("\"timeoutMs\": 90000"));
  const Exited overridden = web({"batch", "--local", file, "--timeout-ms", "5000", "--format", "json"});
  EXPECT_THAT(overridden.out, HasSubstr("\"timeoutMs\": 5000"));
  // A file the user names may be a pipe: `batch --local <(...)`.
  const Exited piped = run_argv({"/bin/bash", "-c", "exec \"$0\" batch --local <(cat \"$1\")", kWeb, file},
                                env_of(*bridge_));
  EXPECT_EQ(piped.status, 0) << piped.out << piped.err;
  EXPECT_THAT(piped.out, StartsWith("Batch: status=success stop="));

  // A missing batch file names its path, then a "Caused by" section with the system's error text.
  const Exited missing = web({"batch", "--local", bridge_->home() + "/none.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, StartsWith("Error: failed to read batch file " + bridge_->home() +
                                      "/none.json\n\nCaused by:\n    No such file or directory"));
}

TEST_F(TarmelWeb, AFailedWriteToStandardOutputIsAFailure) {
  auto action = json::parse(compact_fixture("browser_action_response.json"));
  ASSERT_TRUE(action.ok());
  action->set("status", json::JsonValue("success"));
  start({"ready dev-1 9.9.9 chrome", "on performAction data " + json::to_compact(*action)});
  // Each run writes to /dev/full. The --version run has only one argument, so only its status is
  // checked and its error text is not.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"bridge", "list"}, {"act", "--local", "s1", "--ref", "a1"}, {"--version"}}) {
    const Exited r = web_to_full_disk(args, env_of(*bridge_));
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(args);
    // Only commands with more than one argument have their error text checked.
    if (args.size() > 1) {
      EXPECT_THAT(r.err, StartsWith("Error: failed to write to standard output"));
    }
  }
}

TEST_F(TarmelWeb, BridgeListNeverShowsATokenAndJudgedRepliesPrintTheirRecord) {
  start(
      {"ready dev-1 9.9.9 chrome",
       R"(on listTabs data {"generatedAt":7,"count":1,"tabs":[{"tabId":3,"targetId":"t3","windowId":1,"active":true,"title":"T","url":"https://a.test/","extra":1}]})"});
  const Exited list = web({"bridge", "list"});
  EXPECT_EQ(list.status, 0);
  // The list shows the registry entry of the running bridge, with its device and socket path.
  // Neither its token nor a field named authToken may appear.
  EXPECT_THAT(list.out, HasSubstr("\"deviceId\": \"dev-1\""));
  EXPECT_THAT(list.out, HasSubstr("\"socketPath\": \"" + bridge_->socket_path() + "\""));
  EXPECT_THAT(list.out, Not(HasSubstr(bridge_->token())));
  EXPECT_THAT(list.out, Not(HasSubstr("authToken")));
  EXPECT_THAT(list.out, StartsWith("{\n  \"version\": "));

  const Exited tabs = web({"bridge", "tabs"});
  EXPECT_EQ(tabs.status, 0) << tabs.err;
  EXPECT_THAT(tabs.out, StartsWith("{\n  \"generatedAt\": 7,\n  \"count\": 1,\n  \"tabs\": ["));
  EXPECT_THAT(tabs.out, Not(HasSubstr("extra")));
}

TEST_F(TarmelWeb, DownloadedImagesLandAsNewSafeFiles) {
  // The first filename climbs out of the directory, and the last two share a name. All three
  // images carry the same small payload.
  const std::string images =
      R"({"page":{"url":"https://a.test/","title":"A"},"images":[)"
      R"({"url":"https://a.test/1","sourceUrl":"https://a.test/1","filename":"../../etc/passwd","dataBase64":"aGk="},)"
      R"({"url":"https://a.test/2","sourceUrl":"https://a.test/2","filename":"logo.png","dataBase64":"aGk="},)"
      R"({"url":"https://a.test/3","sourceUrl":"https://a.test/3","filename":"logo.png","dataBase64":"aGk="}]})";
  start({"ready dev-1 9.9.9 chrome", "on downloadPageImages data " + images});
  const std::string dir = bridge_->home() + "/pics";
  const Exited r = web({"download", "images", "--local", "https://a.test/", "-o", dir});
  ASSERT_EQ(r.status, 0) << r.err;
  // The climbing name is flattened to etc_passwd inside the directory. The second logo.png gets a
  // -2 suffix instead of replacing the first.
  for (const char* name : {"etc_passwd", "logo.png", "logo-2.png"})
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/" + name)) << name;
  std::ifstream in(dir + "/tarmel-images-manifest.json");
  const std::string manifest((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(r.out, manifest + "\n");
  EXPECT_THAT(manifest, Not(HasSubstr("dataBase64")));
  EXPECT_THAT(manifest, HasSubstr("\"url\": \"file://" + std::filesystem::canonical(dir).string() + "/logo-2.png\""));

  // Without -o: a new private directory under HOME.
  const Exited d = web({"download", "images", "--local", "https://a.test/"});
  ASSERT_EQ(d.status, 0) << d.err;
  // The default directory is under HOME/Downloads/tarmel-web/, and the printed manifest shows it.
  EXPECT_THAT(d.out, HasSubstr("file://" + bridge_->home() + "/Downloads/tarmel-web/"));
}

// Pictures that cannot be written whole: each command's reply has a small picture
// (1 KiB) and then a large one (256 KiB) that a full disk or the file-size limit cuts
// short. The command fails naming the large one's file, which is removed; the small
// one stays whole, and no manifest is written.
class PictureFailures : public TarmelWeb {
 protected:
  void start_with_pictures() {
    // Zero bytes, three for each "AAAA".
    const std::string small(4 * 342, 'A'), big(4 * 87382, 'A');
    // The geometry and evidence fields each screenshot needs, shared by both pictures so that only
    // the payload differs.
    const std::string shot_fields =
        R"("width":2,"height":3,"format":"png","evidence":{"bounds":{"x":0,"y":0,"width":2,"height":3},)"
        R"("viewport":{"x":0,"y":0,"width":2,"height":3},"scrollRound":0})";
    const std::string images =
        R"({"page":{"url":"https://a.test/","title":"A"},"images":[)"
        R"({"url":"https://a.test/1","sourceUrl":"https://a.test/1","filename":"small.png","dataBase64":")" + small +
        R"("},{"url":"https://a.test/2","sourceUrl":"https://a.test/2","filename":"big.png","dataBase64":")" + big +
        "\"}]}";
    const std::string shots =
        R"({"sessionId":"s","page":{"url":"u","title":"t"},"mode":"viewport","format":"png","screenshots":[)"
        R"({"url":"https://a.test/","filename":"small.png",)" + shot_fields + R"(,"dataBase64":")" + small +
        R"("},{"url":"https://a.test/","filename":"big.png",)" + shot_fields + R"(,"dataBase64":")" + big + "\"}]}";
    // Both commands are answered in one script, so one bridge serves both cases of a run.
    start({"ready dev-1 9.9.9 chrome", "on downloadPageImages data " + images, "on captureScreenshot data " + shots});
  }

  // Both picture commands, run through `wrapper` (a command line that runs its
  // arguments), each writing into a directory of its own under `under`.
  void expect_the_large_picture_fails(const std::vector<std::string>& wrapper, const std::string& under,
                                      const std::string& cause) {
    // Each argument list ends in -o, and the run adds a directory of its own after it.
    const struct {
      std::vector<std::string> args;
      const char* noun;
    } cases[] = {
        {{"download", "images", "--local", "https://a.test/", "-o"}, "image"},
        {{"screenshot", "--local", "--session-id", "s", "-o"}, "screenshot"},
    };
    // For each command: status 1, no standard output, an error naming big.png with the given
    // system cause, and a directory that holds only small.png with all 1026 zero bytes. big.png
    // and the manifest are both gone.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.noun);
      const std::string dir = under + "/" + c.noun;
      std::vector<std::string> argv = wrapper;
      argv.push_back(kWeb);
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      argv.push_back(dir);
      const Exited r = run_argv(std::move(argv), env_of(*bridge_));
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.err, "Error: failed to write " + std::string(c.noun) + " " + dir + "/big.png\n\nCaused by:\n    " +
                           cause + "\n");
      EXPECT_EQ(r.out, "");
      std::set<std::string> left;
      for (const auto& e : std::filesystem::directory_iterator(dir)) left.insert(e.path().filename().string());
      EXPECT_EQ(left, std::set<std::string>{"small.png"});
      EXPECT_EQ(read_text(dir + "/small.png"), std::string(3 * 342, '\0'));
    }
  }
};

TEST_F(PictureFailures, UnderTheFileSizeLimit) {
  start_with_pictures();
  // 64 blocks: 32 or 64 KiB, as the shell counts them.
  expect_the_large_picture_fails({"/bin/sh", "-c", "ulimit -f 64 && trap '' XFSZ && exec \"$0\" \"$@\""},
                                 bridge_->home(), "File too large (os error 27)");
}

// A file system of 64 KiB at `at`, seen by this test's process and its children alone
// (a mount namespace of its own, gone with the process). The reason when it cannot be
// had (it takes the right to mount).
std::optional<std::string> mount_small_file_system(const std::string& at) {
#ifdef __linux__
  // Reads errno right after each failed call, before anything else can change it.
  auto failed = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
  // Gives the whole process a mount namespace of its own. Mounts made after this are not seen by
  // the rest of the system.
  if (::unshare(CLONE_NEWNS) != 0) return failed("no mount namespace of our own");
  // Nothing mounted here may reach the namespace we came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("mounts not made private");
  // A tmpfs of 64 KiB readable only by its owner. 262146 bytes cannot fit, while 1026 can.
  if (::mount("tarmel-test", at.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) return failed("no tmpfs");
  return std::nullopt;
#else
  (void)at;
  // On other systems the reason is returned, so the test is skipped instead of failing.
  return std::string("mount namespaces are Linux's");
#endif
}

TEST_F(PictureFailures, OnAFullFileSystem) {
  TempDir root("tw-full-");
  // The mount point must exist before the tmpfs is mounted on it.
  const std::string at = root / "disk";
  std::filesystem::create_directory(at);
  // Before the bridge starts its threads: the namespace is the whole process's.
  if (auto why = mount_small_file_system(at)) GTEST_SKIP() << "a small file system cannot be had: " << *why;
  // Destroyed before root, in reverse order of declaration, so the tmpfs is detached before the
  // temporary directory is removed. MNT_DETACH lets the detach go ahead even while something still
  // uses the mount.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{at};
  // The bridge starts only after the mount, as the comment above the skip requires.
  start_with_pictures();
  // An empty wrapper runs the command directly, and each command writes into the small file
  // system.
  expect_the_large_picture_fails({}, at, "No space left on device (os error 28)");
}

// Several hosts registered in one configuration directory.
class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every host added by this fixture registers in this one directory, so they all share one
    // registry.
    config_dir_ = testing::make_short_temp_dir("tw-r-");
    ASSERT_FALSE(config_dir_.empty());
  }
  void TearDown() override {
    // Clears the hosts before removing their directory, so no host outlives the files it uses.
    bridges_.clear();
    std::filesystem::remove_all(config_dir_);
  }
  // A host whose listTabs reply names it by its generatedAt.
  ScriptedBridge& add(const std::string& device, const std::string& browser, int mark,
                      std::optional<std::string> origin = "chrome-extension://mkcfpnhodgabjelikmpnfcdoahgbelpk/") {
    ScriptedBridgeOptions options;
    options.script = {"ready " + device + " 1.0 " + browser,
                      "on listTabs data {\"generatedAt\":" + std::to_string(mark) + ",\"count\":0,\"tabs\":[]}"};
    options.origin = std::move(origin);
    options.config_dir = config_dir_;
    bridges_.push_back(std::make_unique<ScriptedBridge>(std::move(options)));
    EXPECT_TRUE(bridges_.back()->ok()) << bridges_.back()->failure();
    return *bridges_.back();
  }
  // Which host answered `bridge tabs`, by its mark; the failure text otherwise.
  std::string answered(std::vector<std::string> extra = {}, std::optional<std::string> env_browser = std::nullopt) {
    std::vector<std::string> args{"bridge", "tabs"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Exited r = web(args, env_of(*bridges_.front(), std::move(env_browser)));
    if (r.status != 0) return r.err;
    auto v = json::parse(r.out);
    return v.ok() && v->find("generatedAt") ? std::to_string(v->find("generatedAt")->as_u64()) : r.out;
  }

  std::string config_dir_;
  std::vector<std::unique_ptr<ScriptedBridge>> bridges_;
};

TEST_F(Routing, ByBrowserNewestFirstSkippingDeadEntries) {
  ScriptedBridge& old_chrome = add("dev-a", "chrome", 1);
  add("dev-b", "edge", 2);
  add("dev-c", "-", 3, std::nullopt);  // names no browser
  ScriptedBridge& new_chrome = add("dev-d", "chrome", 4);

  // Without a browser, the newest chrome host (4) answers ahead of the older one (1).
  EXPECT_EQ(answered(), "4");
  EXPECT_EQ(answered({"--browser", "edge"}), "2");
  EXPECT_EQ(answered({}, "edge"), "2");
  EXPECT_EQ(answered({"--browser", "  "}, " edge "), "2");
  EXPECT_EQ(answered({"--browser", "chrome"}, "edge"), "4");
  EXPECT_EQ(answered({"--browser", "brave"}),
            "Error: no local brave bridge is registered; install the native host with `tarmel-web install-bridge "
            "--browser brave` and reload the brave extension\n");

  // A host that died without cleaning up: its entry is skipped, the next one answers.
  new_chrome.send("signal KILL");
  ASSERT_TRUE(new_chrome.wait_exit().has_value());
  EXPECT_EQ(answered(), "1");
  old_chrome.send("signal KILL");
  ASSERT_TRUE(old_chrome.wait_exit().has_value());
  // With both chrome hosts dead, chrome routing falls through to the entry that names no browser
  // (3), and so does routing without a browser.
  EXPECT_EQ(answered({"--browser", "chrome"}), "3");  // entries that name no browser come after chrome's
  EXPECT_EQ(answered(), "3");

  bridges_[2]->send("signal KILL");
  ASSERT_TRUE(bridges_[2]->wait_exit().has_value());
  // All three entries routing for chrome tries are now dead. The error lists every socket tried,
  // newest first, each with its own failure.
  const std::string failed = answered({"--browser", "chrome"});
  EXPECT_THAT(failed,
              StartsWith("Error: no registered bridge responded for chrome:\n" + new_chrome.socket_path() + ": "));
  EXPECT_THAT(failed, HasSubstr("\n" + old_chrome.socket_path() + ": "));
  EXPECT_THAT(failed, HasSubstr("\n" + bridges_[2]->socket_path() + ": "));
  // Four newlines: one ending the heading and one ending each of the three socket lines.
  EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 4);
  // Routing without a browser still reaches edge after the chrome entries and the entry with no
  // browser fail.
  EXPECT_EQ(answered(), "2");  // automatic routing ends with edge
}

TEST(NoBridge, TheTextsWithoutARegistry) {
  const std::string dir = testing::make_short_temp_dir("tw-n-");
  std::vector<std::string> env;
  // Keeps the test's own environment except the two variables that would choose a registry or a
  // browser. The command then sees only the empty configuration directory added below.
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (!kv.starts_with("TARMEL_WEB_CONFIG_DIR=") && !kv.starts_with("TARMEL_BROWSER=")) env.emplace_back(kv);
  }
  env.push_back("TARMEL_WEB_CONFIG_DIR=" + dir);
  // With no registry at all, the message points at Chrome first and Edge after it.
  const Exited a = web({"read", "--local", "u"}, env);
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.err,
            "Error: no local bridge is registered; install the native host and reload the Chrome extension, or Edge "
            "if Chrome is not installed\n");
  const Exited list = web({"bridge", "list"}, env);
  // Listing an empty configuration succeeds and prints a version 1 registry with no entries.
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "{\n  \"version\": 1,\n  \"entries\": []\n}\n");
  // With a browser set, the message names that browser and the install command for it.
  env.push_back("TARMEL_BROWSER=chromium");
  const Exited c = web({"bridge", "sessions"}, env);
  EXPECT_EQ(c.err,
            "Error: no local chromium bridge is registered; install the native host with `tarmel-web install-bridge "
            "--browser chromium` and reload the chromium extension\n");
  std::filesystem::remove_all(dir);
}

// A registry that does not read is named, with the reader's error after it, by every
// command that reads it.
TEST(NoBridge, ARegistryThatDoesNotReadIsNamed) {
  TempDir dir("tw-r-");
  const std::string registry = dir / "bridge-registry.json";
  // HOME and the configuration directory are both the temporary directory, so the registry every
  // command reads is the one planted here.
  const std::vector<std::string> env = clean_env({"HOME=" + dir.path(), "TARMEL_WEB_CONFIG_DIR=" + dir.path()});
  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path&)> plant;
    std::string cause;
  };
  // Each case plants something at the registry path, and gives the reader's error expected after
  // the path. An empty file fails at column 0, and an object without entries fails at column 13,
  // its end.
  std::vector<Case> cases = {
      {"empty", [](const std::filesystem::path& p) { write_text(p, ""); }, "EOF while parsing a value at line 1 column 0"},
      {"no entries", [](const std::filesystem::path& p) { write_text(p, R"({"version":1})"); },
       "missing field `entries` at line 1 column 13"},
  };
  // What is no registry file is refused at once, as a damaged one is (no command
  // waits for a writer of a pipe, or reads a device without end).
  for (const testing::NotAKeptFile& n : testing::not_kept_files(bridge::registry::kMaxRegistryBytes))
    cases.push_back({n.what, n.plant, n.cause});
  const std::vector<std::vector<std::string>> commands = {
      {"bridge", "list"}, {"bridge", "tabs"}, {"read", "--local", "u"}, {"doctor", "--json"}, {"uninstall-bridge"}};
  for (const Case& c : cases) {
    for (const auto& args : commands) {
      SCOPED_TRACE(c.what + ": " + ::testing::PrintToString(args));
      // The path is cleared and planted again before each command, so no command's handling can
      // change what the next one reads.
      std::filesystem::remove(registry);
      c.plant(registry);
      const Exited r = web(args, env);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error: read bridge registry " + registry + ": " + c.cause + "\n");
      // symlink_status checks the path itself, so even a planted link that points nowhere must
      // still be there after the command.
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(registry)));  // left as it was
    }
  }
  std::filesystem::remove(registry);
  // A directory at the registry path is refused with the system's error 21.
  std::filesystem::create_directory(registry);
  const Exited r = web({"bridge", "list"}, env);
  EXPECT_EQ(r.err, "Error: read bridge registry " + registry + ": Is a directory (os error 21)\n");
}

}  // namespace
}  // namespace tarmel::cli

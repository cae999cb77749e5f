// The doctor: its pieces in-process (manifest checks, the log tail, the MCP server's
// reply), then the real tarmel-web against real bridge hosts, stub MCP servers and
// the real tarmel-mcp-server.
#include "cli/doctor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "cli/mcp_config.hpp"
#include "bridge/registry.hpp"
#include "cli/mcp_probe.hpp"
#include "cli/test_support.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "protocol/native.hpp"
#include "testing/planted.hpp"
#include "testing/scripted_extension/harness.hpp"

namespace tarmel::cli {
namespace {

namespace fs = std::filesystem;
using bridge::DiagnosticStatus;
using ::testing::HasSubstr;
using testing::ScriptedBridge;
using testing::ScriptedBridgeOptions;

// The text with what follows each opening (up to its closing, which stays) replaced by
// "#", in order; what was replaced goes to `found`. Unmatched openings leave the text
// unchanged from there on. (std::regex draws false warnings from GCC 12 under the
// sanitizers.)
std::string masked(std::string text, const std::vector<std::pair<std::string, std::string>>& spans,
                   std::vector<std::string>& found) {
  // Where the next opening is searched from; it moves past each replacement, so the spans match in
  // list order. For example, masking the span from `"ok": ` to `,` in `{"ok": 12, "x": 3}` puts
  // "12" into `found` and returns `{"ok": #, "x": 3}`.
  std::size_t at = 0;
  for (const auto& [open, close] : spans) {
    // A missing opening ends the masking: replacements made for earlier spans stay, and later
    // spans are not tried.
    const std::size_t begin = text.find(open, at);
    if (begin == std::string::npos) return text;
    // The masked text starts just after the opening, so the opening itself stays in the result.
    const std::size_t from = begin + open.size();
    // The closing is searched only after the opening, so the nearest closing after it bounds the
    // span.
    const std::size_t to = text.find(close, from);
    if (to == std::string::npos) return text;
    found.push_back(text.substr(from, to - from));
    // Replacing with a single "#" shifts everything after it, so any later position has to come
    // from the changed text, never from the original.
    text.replace(from, to - from, "#");
    // One past the "#", which is where the closing now starts. The next opening may therefore
    // begin inside this closing.
    at = from + 1;
  }
  return text;
}

// True only for a non-empty run of ASCII digits. The tests use it for masked numbers such as
// generatedAtMs and a bridge's age, where an empty capture must fail.
bool all_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// ---------------------------------------------------------------- manifest checks

const std::string kId = "ccgnillnpkmdnlghpclfgmdhodghlmpl";
const std::string kOrigin = "chrome-extension://" + kId + "/";
// A second well-formed origin, so the Ok message can be checked to list several origins joined by
// ", ".
const std::string kOtherOrigin = "chrome-extension://mkcfpnhodgabjelikmpnfcdoahgbelpk/";

// A sound manifest for `host` but for its origins.
std::string with_origins(const std::string& host, const std::vector<std::string>& origins) {
  // Each origin goes in as given, without checks, so malformed origins can be planted.
  json::JsonArray list;
  for (const std::string& o : origins) list.push_back(json::JsonValue(o));
  json::JsonObject m;
  m.set("name", json::JsonValue("ai.tarmel.web_bridge"));
  m.set("path", json::JsonValue(host));
  m.set("type", json::JsonValue("stdio"));
  m.set("allowed_origins", json::JsonValue(std::move(list)));
  // Compact JSON with name, path and type already valid, so only the origins decide the result.
  return json::to_compact(json::JsonValue(std::move(m)));
}

// Each case replaces the manifest, or leaves it absent, and runs the check for Edge with repair on
// under "macos". No path check applies off Windows, so exactly one finding comes back. The array
// case shows that positional fields are read like named ones. A directory as the host path passes
// as present.
TEST(DoctorManifest, EachFindingOfTheManifestCheck) {
  TempDir dir;
  const std::string manifest = dir / "m.json";
  const std::string host = dir / "host";
  write_text(host, "");
  const std::string reinstall = "Re-run `tarmel-web install-bridge`.";
  struct Case {
    // The first case's content is unset, so the file is absent and the message names the full
    // manifest path.
    std::optional<std::string> content;  // unset: no file
    DiagnosticStatus status;
    std::string message;
    std::optional<std::string> next;
  } cases[] = {
      {std::nullopt, DiagnosticStatus::Failed, "missing: " + manifest,
       "Run `tarmel-web install-bridge --browser edge --extension-id <id>`"},
      {"{\"name\": ", DiagnosticStatus::Failed, "invalid json: EOF while parsing a value at line 1 column 9", reinstall},
      {R"({"name":"ai.tarmel.web_bridge","path":"/x"})", DiagnosticStatus::Failed,
       "invalid manifest fields: missing field `type`", reinstall},
      {R"({"name":"ai.tarmel.web_bridge","name":"ai.tarmel.web_bridge","path":"/x","type":"stdio"})",
       DiagnosticStatus::Failed, "invalid manifest fields: duplicate field `name`", reinstall},
      {R"({"name":"other","path":"/x","type":"pipe"})", DiagnosticStatus::Failed,
       "wrong host name 'other', expected 'ai.tarmel.web_bridge'", reinstall},
      {R"({"name":"ai.tarmel.web_bridge","path":"/x","type":"pipe"})", DiagnosticStatus::Failed,
       "unsupported type 'pipe', expected 'stdio'", reinstall},
      {R"({"name":"ai.tarmel.web_bridge","path":")" + dir.path() + R"(/gone","type":"stdio","allowed_origins":["o"]})",
       DiagnosticStatus::Failed, "host binary missing: " + dir.path() + "/gone",
       "Build or reinstall the native bridge host."},
      {R"({"name":"ai.tarmel.web_bridge","path":")" + host + R"(","type":"stdio"})", DiagnosticStatus::Failed,
       "allowed origins are empty; Chromium will reject extension connections",
       "Re-run install with at least one --extension-id."},
      // An origin the browser cannot parse: it refuses the whole manifest.
      {with_origins(host, {kOrigin, "chrome-extension://chrome-extension://" + kId + "//"}), DiagnosticStatus::Failed,
       "malformed allowed origin 'chrome-extension://chrome-extension://" + kId +
           "//', expected chrome-extension://<id>/ with an id of 32 letters a-p; the browser rejects this manifest",
       "Re-run `tarmel-web install-bridge --browser edge --extension-id <id>`."},
      {with_origins(host, {"chrome-extension:///"}), DiagnosticStatus::Failed,
       "malformed allowed origin 'chrome-extension:///', expected chrome-extension://<id>/ with an id of 32 "
       "letters a-p; the browser rejects this manifest",
       "Re-run `tarmel-web install-bridge --browser edge --extension-id <id>`."},
      {with_origins(host, {kId}), DiagnosticStatus::Failed,
       "malformed allowed origin '" + kId +
           "', expected chrome-extension://<id>/ with an id of 32 letters a-p; the browser rejects this manifest",
       "Re-run `tarmel-web install-bridge --browser edge --extension-id <id>`."},
      {with_origins(host, {"chrome-extension://" + kId}), DiagnosticStatus::Failed,
       "malformed allowed origin 'chrome-extension://" + kId +
           "', expected chrome-extension://<id>/ with an id of 32 letters a-p; the browser rejects this manifest",
       "Re-run `tarmel-web install-bridge --browser edge --extension-id <id>`."},
      // Ends in a letter, not a slash: the id is not what comes before the last character.
      {with_origins(host, {"chrome-extension://" + kId + "x"}), DiagnosticStatus::Failed,
       "malformed allowed origin 'chrome-extension://" + kId +
           "x', expected chrome-extension://<id>/ with an id of 32 letters a-p; the browser rejects this manifest",
       "Re-run `tarmel-web install-bridge --browser edge --extension-id <id>`."},
      {R"({"name":"ai.tarmel.web_bridge","path":")" + dir.path() + R"(","type":"stdio","allowed_origins":[")" +
           kOrigin + R"(",")" + kOtherOrigin + R"("]})",
       DiagnosticStatus::Ok, "ok: host=" + dir.path() + " origins=" + kOrigin + ", " + kOtherOrigin, std::nullopt},
      {R"(["ai.tarmel.web_bridge",")" + host + R"(","stdio",[")" + kOrigin + R"("]])", DiagnosticStatus::Ok,
       "ok: host=" + host + " origins=" + kOrigin, std::nullopt},
  };
  // The cases run in order over one path, so each one removes what the previous case wrote.
  for (const auto& c : cases) {
    fs::remove(manifest);
    if (c.content) write_text(manifest, *c.content);
    auto checks = read_manifest_checks(manifest, bridge::BrowserKind::Edge, true, "macos");
    ASSERT_TRUE(checks.ok()) << checks.error().chain();
    // A second finding would mean a path check ran off Windows. The case's message is printed to
    // show which case it was.
    ASSERT_EQ(checks->size(), 1u) << c.message;
    // Status, message and next action are compared as whole strings; the missing-file case's next
    // action has no final period, unlike the malformed-origin ones.
    EXPECT_EQ((*checks)[0], (DiagnosticCheck{"native_host_manifest", c.status, c.message, c.next}));
    if (c.content) {
      EXPECT_EQ(read_text(manifest), *c.content);  // only --fix on Windows paths writes
    }
  }
  // A manifest that exists but cannot be read ends the doctor, naming the file.
  fs::remove(manifest);
  // A directory at the manifest path reads with an OS error instead of yielding a finding.
  fs::create_directory(manifest);
  auto unreadable = read_manifest_checks(manifest, bridge::BrowserKind::Edge, false, "macos");
  ASSERT_FALSE(unreadable.ok());
  // The error chain names the path after "read native host manifest", followed by the OS's text
  // and errno.
  EXPECT_EQ(unreadable.error().chain(), "read native host manifest " + manifest + ": Is a directory (os error 21)");
}

// The `\\?\` prefixed path is checked only when `os` is "windows". Without repair it is reported
// as a Warning and the file is left alone. With repair the prefix is dropped and the file is
// rewritten. The existence check always looks at the path as it stands after that step.
TEST(DoctorManifest, WindowsPathsAreReportedAndFixedOnlyThere) {
  TempDir dir;
  const std::string manifest = dir / "m.json";
  // The JSON escapes decode to the path \\?\C:\bridge.exe. The extra "description" key shows that
  // the rewrite keeps fields the check does not know.
  const std::string stored =
      R"({"type":"stdio","name":"ai.tarmel.web_bridge","path":"\\\\?\\C:\\bridge.exe","allowed_origins":["o"],"description":"d"})";
  write_text(manifest, stored);
  // Windows without repair: the path finding comes first, then the usual manifest finding.
  auto warned = read_manifest_checks(manifest, bridge::BrowserKind::Chrome, false, "windows");
  ASSERT_TRUE(warned.ok());
  ASSERT_EQ(warned->size(), 2u);
  EXPECT_EQ((*warned)[0], (DiagnosticCheck{"native_host_manifest_path", DiagnosticStatus::Warning,
                                           R"(fixable browser-unfriendly Windows manifest.path: \\?\C:\bridge.exe)",
                                           "Run `tarmel-web doctor --fix` to rewrite manifest.path only."}));
  // The existence check still uses the prefixed path, which is absent on this machine.
  EXPECT_EQ((*warned)[1].message, R"(host binary missing: \\?\C:\bridge.exe)");
  // Without repair the stored bytes stay exactly as written.
  EXPECT_EQ(read_text(manifest), stored);

  // With repair on, "macos" still makes no path finding and writes nothing.
  auto macos = read_manifest_checks(manifest, bridge::BrowserKind::Chrome, true, "macos");
  ASSERT_TRUE(macos.ok());
  EXPECT_EQ(macos->size(), 1u);
  EXPECT_EQ(read_text(manifest), stored);

  // With repair under "windows" the finding turns Ok with no next action, and the file is
  // rewritten.
  auto fixed = read_manifest_checks(manifest, bridge::BrowserKind::Chrome, true, "windows");
  ASSERT_TRUE(fixed.ok());
  ASSERT_EQ(fixed->size(), 2u);
  EXPECT_EQ((*fixed)[0], (DiagnosticCheck{"native_host_manifest_path", DiagnosticStatus::Ok,
                                          R"(fixed browser-unfriendly manifest.path to C:\bridge.exe)", std::nullopt}));
  // After the rewrite, the host check is made on the shortened path.
  EXPECT_EQ((*fixed)[1].message, R"(host binary missing: C:\bridge.exe)");
  // Written back whole, keys sorted.
  EXPECT_EQ(read_text(manifest), "{\n"
                                 "  \"allowed_origins\": [\n"
                                 "    \"o\"\n"
                                 "  ],\n"
                                 "  \"description\": \"d\",\n"
                                 "  \"name\": \"ai.tarmel.web_bridge\",\n"
                                 "  \"path\": \"C:\\\\bridge.exe\",\n"
                                 "  \"type\": \"stdio\"\n"
                                 "}");
}

// The repair renames a new file into place, so a link planted at the manifest's path
// is replaced and its target keeps what it had.
TEST(DoctorManifest, TheRepairNeverWritesThroughALink) {
  // The manifest path is a symlink to another file that holds the prefixed path.
  TempDir dir;
  const std::string manifest = dir / "m.json";
  const std::string elsewhere = dir / "elsewhere.json";
  const std::string stored =
      R"({"type":"stdio","name":"ai.tarmel.web_bridge","path":"\\\\?\\C:\\bridge.exe","allowed_origins":["o"]})";
  write_text(elsewhere, stored);
  // `manifest` becomes the link and `elsewhere` its target.
  fs::create_symlink(elsewhere, manifest);
  auto fixed = read_manifest_checks(manifest, bridge::BrowserKind::Chrome, true, "windows");
  ASSERT_TRUE(fixed.ok()) << fixed.error().chain();
  EXPECT_EQ((*fixed)[0].status, DiagnosticStatus::Ok);
  // The target keeps its bytes, so the rewrite did not open the link for writing.
  EXPECT_EQ(read_text(elsewhere), stored);
  // symlink_status does not follow links, so this proves the link itself was replaced by a regular
  // file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(manifest)));
  EXPECT_THAT(read_text(manifest), HasSubstr(R"("path": "C:\\bridge.exe")"));
}

// ---------------------------------------------------------------- bridge log

TEST(DoctorLog, SummaryOfALine) {
  // The summary is the event followed by the known identifying keys in a fixed order: requestId,
  // command, request, deviceId, extensionVersion, pid. This holds whatever order they have in the
  // line. ts and unknown keys are dropped, null and objects are shown as compact JSON, and a
  // non-string event gives "unknown". JSON that is not an object becomes "unknown", and text that
  // is not JSON passes through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"event":"local_request.received","requestId":"r1","pid":42,"ts":1,"other":"x"})",
       "local_request.received requestId=r1 pid=42"},
      {R"({"ts":1,"pid":4242,"extensionVersion":null,"deviceId":"d","request":{"kind":"read"},"command":true,"requestId":"r","event":"e"})",
       R"(e requestId=r command=true request={"kind":"read"} deviceId=d extensionVersion=null pid=4242)"},
      {R"({"event":7,"pid":1})", "unknown pid=1"},
      {"42", "unknown"},
      {"[1,2]", "unknown"},
      {"not json {", "not json {"},
      {"", ""},
  };
  // The failing line is streamed with the expectation, so a mismatch names its input.
  for (const auto& [line, summary] : cases) EXPECT_EQ(summarize_log_line(line), summary) << line;
}

// Lines are counted only when not blank, from the end of the file, and returned oldest first.
// Invalid UTF-8 becomes U+FFFD. A missing file is unset, while an empty file is an empty list.
TEST(DoctorLog, TheTailIsReadFromTheEnd) {
  TempDir dir;
  const std::string log = dir / "bridge.log";
  const auto tail = [&](std::string_view content, std::size_t count = 8) {
    write_text(log, content);
    auto lines = read_log_tail(log, count);
    EXPECT_TRUE(lines.ok());
    return lines.ok() && *lines ? **lines : std::vector<std::string>{"<none>"};
  };
  std::string twenty;
  for (int i = 1; i <= 20; ++i) twenty += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(tail(twenty), (std::vector<std::string>{"line 13", "line 14", "line 15", "line 16", "line 17", "line 18",
                                                     "line 19", "line 20"}));
  // CR before LF is dropped. Lines holding only spaces, tabs or U+3000 count as blank, so three
  // lines remain.
  EXPECT_EQ(tail("a\r\n \t\n\nb\r\n\u3000\n   \nc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(tail(""), std::vector<std::string>{});
  EXPECT_EQ(tail("\n \n\r\n"), std::vector<std::string>{});
  // Each byte of an invalid sequence, and each truncated sequence, turns into U+FFFD: the two lone
  // bytes give two, the cut three-byte sequence gives one.
  EXPECT_EQ(tail("ok\n\xff\xfe bad \xe2\x82\n"), (std::vector<std::string>{"ok", "\xEF\xBF\xBD\xEF\xBF\xBD bad \xEF\xBF\xBD"}));

  // A long history: only its end is read, and the lines come out whole.
  std::string history;
  // 300,000 entries, each followed by an empty line, make about 6.9 MB of log, of which only the
  // last three real lines must come back.
  for (int i = 0; i < 300000; ++i) history += R"({"event":"e","n":)" + std::to_string(i) + "}\n\n";
  const auto last = tail(history, 3);
  EXPECT_EQ(last, (std::vector<std::string>{R"({"event":"e","n":299997})", R"({"event":"e","n":299998})",
                                            R"({"event":"e","n":299999})"}));
  // A line longer than what is read of the end is not shown in part.
  EXPECT_EQ(tail("first\n" + std::string(6u << 20, 'x') + "\nlast\n"), std::vector<std::string>{"last"});

  // A removed log is a success with nothing in it, not an error.
  fs::remove(log);
  auto none = read_log_tail(log, 8);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // A directory at the log path is an error rather than an empty tail.
  fs::create_directory(log);
  EXPECT_FALSE(read_log_tail(log, 8).ok());
}

// ---------------------------------------------------------------- MCP server's reply

std::string tools_reply(const std::vector<std::string>& names, int id = 2) {
  json::JsonArray tools;
  for (const auto& n : names) {
    json::JsonObject tool;
    tool.set("name", json::JsonValue(n));
    // Every tool gets an empty inputSchema; the parser looks only at names.
    tool.set("inputSchema", json::JsonValue::object());
    tools.push_back(json::JsonValue(std::move(tool)));
  }
  json::JsonObject result;
  result.set("tools", json::JsonValue(std::move(tools)));
  json::JsonObject reply;
  reply.set("jsonrpc", json::JsonValue("2.0"));
  reply.set("id", json::JsonValue(id));
  reply.set("result", json::JsonValue(std::move(result)));
  return json::to_compact(json::JsonValue(std::move(reply)));
}

// The names the doctor expects, as a vector so tests can add and remove names.
std::vector<std::string> all_tools() { return std::vector<std::string>(kMcpToolNames.begin(), kMcpToolNames.end()); }

// The output is scanned line by line for the first JSON object whose id is the integer 2. Text
// that is not JSON, a CRLF ending, and other ids are passed over, while a string "2", 2.0 or
// trailing text do not count as the reply. In that reply, entries without a string name are
// skipped and duplicates are kept. The first id-2 reply decides, even when a later line would have
// had tools.
TEST(DoctorMcpProbe, ToolNamesFromTheServersOutput) {
  const std::string init = R"({"jsonrpc":"2.0","id":1,"result":{}})";
  struct Case {
    std::string out;
    std::optional<std::vector<std::string>> names;  // unset: `error`
    std::string error;
  } cases[] = {
      {init + "\n" + tools_reply({"a", "b"}) + "\n", std::vector<std::string>{"a", "b"}, ""},
      {"server starting\n" + init + "\r\n" + tools_reply({"a"}), std::vector<std::string>{"a"}, ""},
      {R"({"id":2,"result":{"tools":[{"name":"a"},{"title":"no name"},{"name":5},{"name":"a"}]}})",
       std::vector<std::string>{"a", "a"}, ""},
      {R"({"id":"2","result":{"tools":[]}})" "\n" R"({"id":2.0,"result":{"tools":[]}})", std::nullopt,
       "tools/list response was not observed"},
      {R"({"id":2,"result":{"tools":[]}} trailing)", std::nullopt, "tools/list response was not observed"},
      {init, std::nullopt, "tools/list response was not observed"},
      {"", std::nullopt, "tools/list response was not observed"},
      {R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"no"}})", std::nullopt,
       "tools/list response did not include tools[]"},
      {R"({"id":2,"result":{"tools":{}}})" "\n" + tools_reply({"later"}), std::nullopt,
       "tools/list response did not include tools[]"},
  };
  // Unset `names` means the parse must fail with exactly `error` as its chain.
  for (const auto& c : cases) {
    auto names = tool_names_from_output(c.out);
    if (c.names) {
      ASSERT_TRUE(names.ok()) << c.out;
      EXPECT_EQ(*names, *c.names);
    } else {
      ASSERT_FALSE(names.ok()) << c.out;
      EXPECT_EQ(names.error().chain(), c.error);
    }
  }
}

// Status is Ok when every expected name is present; duplicates and the raw count do not matter, so
// 19 names still pass. Otherwise the message gives the count received, the missing names sorted,
// and the unexpected ones. The expected count is 18 both by default and with the advanced tools.
TEST(DoctorMcpProbe, ComparisonWithTheExpectedTools) {
  // 17 names once web_bind_tab is removed.
  auto without_bind = all_tools();
  std::erase(without_bind, "web_bind_tab");
  // Adding web_teleport brings the count back to 18, which shows that the check compares names and
  // not the count.
  auto seventeen = without_bind;
  seventeen.push_back("web_teleport");
  // 16 names: both missing ones are listed sorted and joined by ", ".
  auto sixteen = without_bind;
  std::erase(sixteen, "web_list_tabs");
  auto duplicated = all_tools();
  duplicated.push_back("web_list_tabs");
  const std::string mismatch = "tools/list mismatch: got ";
  const std::string expected = " tools, expected 18 safe tools by default or 18 full tools with advanced enabled; ";
  struct Case {
    std::vector<std::string> names;
    DiagnosticStatus status;
    std::string message;
  } cases[] = {
      {all_tools(), DiagnosticStatus::Ok,
       "tools/list ok: 18 tools (default safe=18, full=18 with TARMEL_EXPOSE_ADVANCED=1)"},
      {duplicated, DiagnosticStatus::Ok,
       "tools/list ok: 19 tools (default safe=18, full=18 with TARMEL_EXPOSE_ADVANCED=1)"},
      {seventeen, DiagnosticStatus::Failed, mismatch + "18" + expected + "missing_safe=[web_bind_tab] unexpected=[web_teleport]"},
      {sixteen, DiagnosticStatus::Failed, mismatch + "16" + expected + "missing_safe=[web_bind_tab, web_list_tabs] unexpected=[]"},
      {{}, DiagnosticStatus::Failed, mismatch + "0" + expected + "missing_safe=[" + [] {
         // The empty list misses every expected name. The message lists them sorted and
         // comma-separated, and this builds that list the same way.
         auto sorted = all_tools();
         std::sort(sorted.begin(), sorted.end());
         std::string s;
         for (const auto& n : sorted) s += (s.empty() ? "" : ", ") + n;
         return s;
       }() + "] unexpected=[]"},
  };
  for (const auto& c : cases) {
    const DiagnosticCheck check = mcp_tools_diagnostic(c.names);
    EXPECT_EQ(check.name, "mcp_tools_list");
    EXPECT_EQ(check.status, c.status);
    EXPECT_EQ(check.message, c.message);
    // Only failures carry a next action, and every mismatch gives the same one.
    if (c.status == DiagnosticStatus::Ok)
      EXPECT_FALSE(check.next_action);
    else
      EXPECT_EQ(check.next_action, "Check that tarmel-mcp-server and tarmel-web were built from the same revision.");
  }
}

// ---------------------------------------------------------------- the real tarmel-web

// A doctor run's report, parsed.
struct Doctored {
  // The run's status and captured output. When stdout was not JSON, report stays
  // default-constructed.
  Exited exited;
  json::JsonValue report;

  // Returns the nth check (counting from 0) with this name, or null when there are no checks.
  const json::JsonValue* check(std::string_view name, std::size_t nth = 0) const {
    const json::JsonValue* checks = report.find("checks");
    if (!checks || !checks->is_array()) return nullptr;
    for (const json::JsonValue& c : checks->as_array())
      if (c.find("name") && c.find("name")->as_string() == name && nth-- == 0) return &c;
    return nullptr;
  }
  std::string message(std::string_view name, std::size_t nth = 0) const {
    const json::JsonValue* c = check(name, nth);
    // When the check is missing, the full output is returned instead, so the failing expectation
    // shows what was printed.
    return c ? std::string(c->find("message")->as_string()) : "no " + std::string(name) + " check in " + exited.out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (const json::JsonValue* checks = report.find("checks"))
      for (const json::JsonValue& c : checks->as_array()) out.emplace_back(c.find("name")->as_string());
    return out;
  }
  std::uint64_t count(std::string_view key) const {
    const json::JsonValue* v = report.find(key);
    // An absent key gives 999, so a comparison with any expected count fails visibly instead of
    // passing on 0.
    return v ? v->as_u64() : 999;
  }
};

// Each test gets its own home, config and stub directories, so the manifest, registry, sockets and
// log never touch the real user's.
class Doctor : public ::testing::Test {
 protected:
  TempDir home_{"tw-h-"};
  TempDir config_{"tw-c-"};
  TempDir stubs_{"tw-s-"};

  std::vector<std::string> env() const {
    // HOME decides where the manifest is looked for, and TARMEL_WEB_CONFIG_DIR where the registry
    // and log are. Both point into this test's directories.
    return clean_env({"HOME=" + home_.path(), "TARMEL_WEB_CONFIG_DIR=" + config_.path()});
  }
  Doctored doctor(std::vector<std::string> args, const std::string& program = kWeb) const {
    // Every run uses the JSON form; the text form is run through `web` directly.
    args.insert(args.begin(), {"doctor", "--json"});
    Doctored d{web(args, env(), program), {}};
    auto v = json::parse(d.exited.out);
    // A report that does not parse is left empty, so check() finds nothing and message() prints
    // the raw output.
    if (v) d.report = std::move(*v);
    return d;
  }
  // A stand-in MCP server: a shell script whose stdin is kept beside it as NAME.stdin.
  std::string stub(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    const std::string path = stubs_ / name;
    // A shell script at the given path. The mode lets a test make one that cannot be executed
    // (0644).
    write_text(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), mode);
    return path;
  }
  // A host registered in this test's directories.
  ScriptedBridgeOptions in_our_dirs(std::string ready) const {
    // The scripted extension's first line is the ready announcement; its host registers in this
    // test's directories.
    ScriptedBridgeOptions o;
    o.script = {std::move(ready)};
    o.config_dir = config_.path();
    o.home = home_.path();
    return o;
  }
  std::string answering(const std::string& name, const std::vector<std::string>& tools, const std::string& before = "",
                        const std::string& extra = "") const {
    // `cat` saves all of stdin until the probe closes it, and only then are the replies printed.
    // The probe therefore has to close stdin after writing its input. `before` runs ahead of the
    // replies and `extra` after them.
    return stub(name, "cat > \"$0.stdin\"\n" + before + "printf '%s\\n' '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}'\n" +
                          "printf '%s\\n' '" + tools_reply(tools) + "'\n" + extra);
  }
};

// With nothing installed, the doctor still exits 0 with ok=false. The manifest and registry checks
// fail while the real MCP server lists its tools.
TEST_F(Doctor, NothingInstalledWithTheRealMcpServer) {
  const Doctored d = doctor({});
  ASSERT_EQ(d.exited.status, 0) << d.exited.err;
  EXPECT_EQ(d.exited.err, "");
  // The Chrome location under HOME that the doctor reports and reads.
  const std::string manifest = home_ / "Library/Application Support/Google/Chrome/NativeMessagingHosts/ai.tarmel.web_bridge.json";
  // With no --mcp-server-path, the server beside tarmel-web in the build's bin directory is used.
  const std::string server = std::string(TARMEL_BIN_DIR) + "/tarmel-mcp-server";
  std::vector<std::string> found;
  // The parts that vary (the time, the list of checks, the two paths) are masked, so the rest pins
  // key order, two-space indentation and the final newline.
  const std::string shape = masked(d.exited.out,
                                   {{"\"generatedAtMs\": ", ","},
                                    {"\"checks\": [\n", "\n  ],\n"},
                                    {"\"manifestPath\": \"", "\""},
                                    {"\"mcpServerPath\": \"", "\""}},
                                   found);
  EXPECT_EQ(shape,
            "{\n  \"schemaVersion\": \"tarmel.r5_doctor_report.v1\",\n  \"generatedAtMs\": #,\n"
            "  \"browser\": \"chrome\",\n  \"ok\": false,\n  \"fixed\": false,\n  \"checks\": [\n#\n  ],\n"
            "  \"manifestPath\": \"#\",\n  \"registryEntries\": 0,\n  \"liveRegistryEntries\": 0,\n"
            "  \"staleRegistryEntries\": 0,\n  \"staleSocketFilesRemoved\": 0,\n  \"mcpServerPath\": \"#\"\n}\n");
  ASSERT_EQ(found.size(), 4u) << d.exited.out;
  // generatedAtMs must be digits without a leading zero, so 0 and an empty value both fail.
  EXPECT_TRUE(all_digits(found[0]) && found[0][0] != '0') << found[0];
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_FALSE(found[i].empty()) << i;
  // Check order: manifest, then registry, then MCP. With an empty registry a single
  // bridge_registry check stands in for the per-entry ones.
  EXPECT_EQ(d.names(), (std::vector<std::string>{"native_host_manifest", "bridge_registry", "mcp_tools_list"}));
  EXPECT_EQ(d.message("native_host_manifest"), "missing: " + manifest);
  EXPECT_EQ(d.message("bridge_registry"), "no bridge registry entries found");
  EXPECT_EQ(d.message("mcp_tools_list"),
            "tools/list ok: 18 tools (default safe=18, full=18 with TARMEL_EXPOSE_ADVANCED=1)");
  EXPECT_EQ(std::string(d.report.find("mcpServerPath")->as_string()), server);
  EXPECT_EQ(std::string(d.report.find("manifestPath")->as_string()), manifest);

  // The text form prints a header block, one "name: Status: message" line per check with an
  // indented "next:" line, then the bridge log's path and its tail, or "none".
  const Exited text = web({"doctor"}, env());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "tarmel-web doctor\n"
                      "browser: chrome\n"
                      "manifest: " + manifest + "\n"
                      "mcp server: " + server + "\n"
                      "registry: total=0 live=0 stale=0\n"
                      "native_host_manifest: Failed: missing: " + manifest + "\n"
                      "  next: Run `tarmel-web install-bridge --browser chrome --extension-id <id>`\n"
                      "bridge_registry: Failed: no bridge registry entries found\n"
                      "  next: Reload the browser extension after install-bridge.\n"
                      "mcp_tools_list: Ok: tools/list ok: 18 tools (default safe=18, full=18 with TARMEL_EXPOSE_ADVANCED=1)\n"
                      "bridge log: " + config_.path() + "/logs/bridge.log\n"
                      "recent bridge log: none\n");
}

TEST_F(Doctor, ChecksTheInstalledManifest) {
  // The extension id is given here as a full origin and is stored as one, which the manifest check
  // then accepts.
  ASSERT_EQ(web({"install-bridge", "--browser", "brave", "--extension-id", kOrigin}, env()).status, 0);
  const std::string server = answering("good", all_tools());
  Doctored d = doctor({"--browser", "brave", "--mcp-server-path", server});
  ASSERT_EQ(d.exited.status, 0) << d.exited.err;
  // The host path is written resolved, so it is compared through real_path.
  EXPECT_EQ(d.message("native_host_manifest"),
            "ok: host=" + real_path(std::string(TARMEL_BIN_DIR) + "/tarmel-web-bridge") + " origins=" + kOrigin);
  EXPECT_EQ(std::string(d.report.find("browser")->as_string()), "brave");

  // A damaged manifest is a finding, not a failure of the doctor.
  write_text(home_ / "Library/Application Support/BraveSoftware/Brave-Browser/NativeMessagingHosts/ai.tarmel.web_bridge.json",
             "{\"name\": \"ai.tarmel.web_bridge\",\n \"path\": 7}");
  d = doctor({"--browser", "brave", "--mcp-server-path", server});
  ASSERT_EQ(d.exited.status, 0) << d.exited.err;
  EXPECT_EQ(d.message("native_host_manifest"),
            "invalid manifest fields: invalid type: integer `7`, expected a string");
  // Browser names are matched case-sensitively. An unknown one fails before any check, with status
  // 1 and empty stdout.
  const Exited bad = web({"doctor", "--browser", "Brave"}, env());
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "Error: unsupported browser 'Brave', expected chromium, chrome, edge, or brave\n");
  EXPECT_EQ(bad.out, "");
}

// What is no manifest file is a finding, as a damaged manifest is, and the doctor goes
// on: it neither waits for a writer of a pipe nor reads a device without end.
TEST_F(Doctor, AManifestThatIsNoFileIsAFinding) {
  // Each kind of path that is not a kept file (with the manifest size limit passed on) is planted
  // at the manifest path. Each must give a failed manifest finding with that kind's cause, while
  // the MCP probe still runs.
  const std::string server = answering("good", all_tools());
  const std::string manifest =
      home_ / "Library/Application Support/Google/Chrome/NativeMessagingHosts/ai.tarmel.web_bridge.json";
  // kMaxNativeHostManifestBytes is passed so that, where not_kept_files uses it, a planted entry
  // can exceed what the manifest check reads.
  for (const testing::NotAKeptFile& n : testing::not_kept_files(bridge::install::kMaxNativeHostManifestBytes)) {
    SCOPED_TRACE(n.what);
    fs::remove(manifest);
    n.plant(manifest);
    const Doctored d = doctor({"--mcp-server-path", server});
    ASSERT_EQ(d.exited.status, 0) << d.exited.err;
    const json::JsonValue* c = d.check("native_host_manifest");
    ASSERT_NE(c, nullptr) << d.exited.out;
    EXPECT_EQ(std::string(c->find("status")->as_string()), "failed");
    EXPECT_EQ(d.message("native_host_manifest"), "read native host manifest " + manifest + ": " + n.cause);
    EXPECT_EQ(std::string(c->find("nextAction")->as_string()), "Re-run `tarmel-web install-bridge`.");
    EXPECT_EQ(d.message("mcp_tools_list"),
              "tools/list ok: 18 tools (default safe=18, full=18 with TARMEL_EXPOSE_ADVANCED=1)");
    // Installing replaces it.
    ASSERT_EQ(web({"install-bridge", "--extension-id", kId}, env()).status, 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(manifest)));
  }
}

// Each stub exercises one way of answering tools/list. The report must always exit 0 and name the
// stub's path. Failures carry a next action chosen by their message's prefix. Every stub that runs
// must have received exactly the probe input.
TEST_F(Doctor, StubMcpServers) {
  auto seventeen = all_tools();
  std::erase(seventeen, "web_bind_tab");
  seventeen.push_back("web_extra");
  auto duplicated = all_tools();
  duplicated.push_back("web_run_batch");
  const std::string failed = "tools/list failed: ";
  struct Case {
    std::string program;
    std::string message;
    // False for stubs that never run (not executable, or absent), so there is no .stdin file to
    // compare.
    bool records_stdin = true;
  } cases[] = {
      {answering("good", all_tools()), "tools/list ok: 18 tools (default safe=18, full=18 with TARMEL_EXPOSE_ADVANCED=1)"},
      {answering("chatty", all_tools(), "echo 'starting the server'\n"),
       "tools/list ok: 18 tools (default safe=18, full=18 with TARMEL_EXPOSE_ADVANCED=1)"},
      {answering("late", all_tools(), "sleep 1\n"),
       "tools/list ok: 18 tools (default safe=18, full=18 with TARMEL_EXPOSE_ADVANCED=1)"},
      {answering("duplicate", duplicated),
       "tools/list ok: 19 tools (default safe=18, full=18 with TARMEL_EXPOSE_ADVANCED=1)"},
      {answering("other", seventeen),
       "tools/list mismatch: got 18 tools, expected 18 safe tools by default or 18 full tools with advanced "
       "enabled; missing_safe=[web_bind_tab] unexpected=[web_extra]"},
      // Many times what a pipe holds on standard error, before the replies: read while
      // waiting (and little enough to write well within the probe's limit on a busy machine).
      {answering("noisy", all_tools(), "head -c 2000000 /dev/zero | tr '\\0' 'e' >&2\n"),
       "tools/list ok: 18 tools (default safe=18, full=18 with TARMEL_EXPOSE_ADVANCED=1)"},
      {stub("error", "cat > \"$0.stdin\"\nprintf '%s\\n' '{\"jsonrpc\":\"2.0\",\"id\":2,\"error\":{\"code\":-32601,\"message\":\"no\"}}'\n"),
       failed + "tools/list response did not include tools[]"},
      {stub("silent", "cat > \"$0.stdin\"\nprintf '%s\\n' '{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}'\n"),
       failed + "tools/list response was not observed"},
      {stub("exit2", "cat > \"$0.stdin\"\necho 'cannot start' >&2\nexit 2\n"),
       failed + "process exited with exit status: 2; stderr=cannot start\n"},
      {stub("killed", "cat > \"$0.stdin\"\nkill -9 $$\n"), failed + "process exited with signal: 9; stderr="},
      {stub("plain-file", "exit 0\n", 0644), failed + "Permission denied (os error 13)", false},
      {stubs_ / "absent", "MCP server binary missing: " + stubs_ / "absent", false},
  };
  // Each stub is run as its own doctor run, so one hanging or failing server cannot affect the
  // next case.
  for (const auto& c : cases) {
    const Doctored d = doctor({"--mcp-server-path", c.program});
    ASSERT_EQ(d.exited.status, 0) << d.exited.err;
    EXPECT_EQ(d.message("mcp_tools_list"), c.message) << c.program;
    EXPECT_EQ(std::string(d.report.find("mcpServerPath")->as_string()), c.program);
    const json::JsonValue* next = d.check("mcp_tools_list")->find("nextAction");
    // Failures of the probe and a missing binary get different next actions; Ok and mismatch
    // messages are not checked here.
    if (c.message.starts_with(failed)) {
      EXPECT_EQ(std::string(next->as_string()), "Check MCP server path and logs.");
    } else if (c.message.starts_with("MCP")) {
      EXPECT_EQ(std::string(next->as_string()), "Build tarmel-mcp-server or pass --mcp-server-path.");
    }
    if (c.records_stdin) {
      // The probe's whole input, as the server saw it on stdin.
      EXPECT_EQ(read_text(c.program + ".stdin"), kMcpProbeInput) << c.program;
    }
  }
  // The size of the probe input is pinned, so any change to the requests it sends has to show up
  // here.
  EXPECT_EQ(kMcpProbeInput.size(), 118u);
}

// Servers that outlive the limit are killed and reaped: none is left behind.
TEST_F(Doctor, McpServersThatNeverEnd) {
  // `exec` keeps the recorded pid: the shell turns into sleep, or into cat flooding stderr, so the
  // pid written is the process that must be killed.
  const std::string hung = stub("hung", "echo $$ > \"$0.pid\"\nexec sleep 60\n");
  const std::string flood = stub("flood", "echo $$ > \"$0.pid\"\nexec cat /dev/zero >&2\n");
  for (const std::string& program : {hung, flood}) {
    const auto start = std::chrono::steady_clock::now();
    const Doctored d = doctor({"--mcp-server-path", program});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(d.exited.status, 0) << d.exited.err;
    // Both an idle server and an endless stream on stderr end at the probe's deadline with the
    // same message.
    EXPECT_EQ(d.message("mcp_tools_list"), "tools/list failed: deadline has elapsed");
    EXPECT_LT(took, std::chrono::seconds(10));
    // The "0" prefix makes an empty pid file parse as 0 instead of throwing, so the ASSERT_GT
    // below reports it.
    const pid_t pid = static_cast<pid_t>(std::stol("0" + read_text(program + ".pid")));
    ASSERT_GT(pid, 0);
    // kill with signal 0 only checks for existence; -1 with ESRCH means no such process is left.
    EXPECT_EQ(::kill(pid, 0), -1) << program << " left running";
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST_F(Doctor, TheServerBesideTheProgramByDefault) {
  // A copy of tarmel-web in the stubs directory, so the default server path resolves next to this
  // copy.
  const std::string copy = stubs_ / "tarmel-web";
  fs::copy_file(kWeb, copy);
  ::chmod(copy.c_str(), 0755);
  // This server prints only a tools reply with one tool, and no initialize reply; the probe still
  // takes the id-2 line.
  stub("tarmel-mcp-server", "cat > /dev/null\nprintf '%s\\n' '" + tools_reply({"web_list_tabs"}) + "'\n");
  const Doctored d = doctor({}, copy);
  ASSERT_EQ(d.exited.status, 0) << d.exited.err;
  EXPECT_EQ(std::string(d.report.find("mcpServerPath")->as_string()), stubs_ / "tarmel-mcp-server");
  // Finding the sibling stub is shown by its one-tool mismatch.
  EXPECT_THAT(d.message("mcp_tools_list"), ::testing::StartsWith("tools/list mismatch: got 1 tools"));
}

// Two scripted bridges: the first is killed, its socket file left behind, while the second stays
// live. A third registry entry points at the live host with a token that does not match. The
// doctor reports all three and counts live and stale entries; with --clean-stale it rewrites the
// registry and removes only socket files no live entry still uses.
TEST_F(Doctor, LiveAndDeadBridgesAndTheCleanUp) {
  const std::string server = answering("good", all_tools());
  ScriptedBridge dead(in_our_dirs("ready dev-dead 1.0.0 edge"));
  ASSERT_TRUE(dead.ok()) << dead.failure();
  ScriptedBridge live(in_our_dirs("ready dev-live 2.0.0 chrome"));
  ASSERT_TRUE(live.ok()) << live.failure();
  // SIGKILL lets the host exit without cleaning up, which is why its socket file is still there.
  dead.send("signal KILL");
  ASSERT_TRUE(dead.wait_exit().has_value());
  ASSERT_TRUE(fs::is_socket(dead.socket_path()));
  // A third entry that reaches the live host with a wrong token: it answers, with an error.
  const std::string registry_path = config_ / "bridge-registry.json";
  // Registration order puts the dead entry first and the live one second, which the index below
  // relies on.
  auto registry = json::from_text<protocol::BridgeRegistry>(read_text(registry_path));
  ASSERT_TRUE(registry.ok());
  ASSERT_EQ(registry->entries.size(), 2u);
  protocol::BridgeRegistryEntry wrong = registry->entries[1];
  wrong.device_id = "dev-wrong";
  wrong.browser.reset();
  // 64 zeros replace the token so the live host rejects the request, and without a browser the
  // entry shows "unknown".
  wrong.auth_token = std::string(64, '0');
  registry->entries.push_back(wrong);
  write_text(registry_path, json::to_pretty(*registry));

  const std::string dead_pid = std::to_string(dead.host_pid());
  const std::string live_pid = std::to_string(live.host_pid());
  Doctored d = doctor({"--mcp-server-path", server});
  ASSERT_EQ(d.exited.status, 0) << d.exited.err;
  EXPECT_EQ(d.names(), (std::vector<std::string>{"native_host_manifest", "bridge_registry_entry", "bridge_registry_entry",
                                                 "bridge_registry_entry", "mcp_tools_list"}));
  // The live entry first, then the stale ones newest first.
  std::vector<std::string> age;
  // The age changes from run to run, so it is masked and only checked to be digits.
  EXPECT_EQ(masked(d.message("bridge_registry_entry", 0), {{" age=", "ms"}}, age),
            "device=dev-live browser=chrome pid=" + live_pid + " protocol=2 extension=2.0.0 socket=" +
                live.socket_path() + " age=#ms");
  EXPECT_TRUE(age.size() == 1 && all_digits(age[0])) << d.message("bridge_registry_entry", 0);
  // The host answered but refused: "bridge error", with the host's error printed in its debug
  // form, and the same pid and socket as the live entry.
  EXPECT_EQ(d.message("bridge_registry_entry", 1),
            "bridge error: device=dev-wrong browser=unknown pid=" + live_pid + " socket=" + live.socket_path() +
                " exists=true error=Some(Unauthenticated { message: \"auth token does not match the registered bridge\" })");
  // The error text of a failed connection depends on the OS, so only the start is pinned; an
  // unreachable entry is a Warning.
  EXPECT_THAT(d.message("bridge_registry_entry", 2),
              ::testing::StartsWith("bridge unreachable: device=dev-dead browser=edge pid=" + dead_pid +
                                    " socket=" + dead.socket_path() + " exists=true error="));
  EXPECT_EQ(std::string(d.check("bridge_registry_entry", 2)->find("status")->as_string()), "warning");
  EXPECT_EQ(std::string(d.check("bridge_registry_entry", 2)->find("nextAction")->as_string()),
            "Reload the browser extension or run doctor --clean-stale.");
  // Three entries: one live, two stale (one dead, one refused).
  EXPECT_EQ(d.count("registryEntries"), 3u);
  EXPECT_EQ(d.count("liveRegistryEntries"), 1u);
  EXPECT_EQ(d.count("staleRegistryEntries"), 2u);
  EXPECT_EQ(d.report.find("fixed")->as_bool(), false);
  // Without --clean-stale, the registry file is left byte-for-byte as written.
  EXPECT_EQ(read_text(registry_path), json::to_pretty(*registry));  // only --clean-stale writes

  // The text form with the clean-up: the dead socket goes, the live one (also named by
  // the wrong-token entry) stays.
  const Exited cleaned = web({"doctor", "--clean-stale", "--mcp-server-path", server}, env());
  ASSERT_EQ(cleaned.status, 0) << cleaned.err;
  EXPECT_THAT(cleaned.out, HasSubstr("registry: total=3 live=1 stale=2\n"
                                     "fix: removed 2 stale registry entries and 1 socket files\n"
                                     "native_host_manifest: Failed: missing: "));
  EXPECT_THAT(cleaned.out, HasSubstr("\nbridge_registry_fix: Ok: removed 2 stale registry entries and 1 socket files\n"
                                     "mcp_tools_list: Ok: "));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dead.socket_path())));
  EXPECT_TRUE(fs::is_socket(live.socket_path()));
  auto after = json::from_text<protocol::BridgeRegistry>(read_text(registry_path));
  ASSERT_TRUE(after.ok());
  // The rewritten registry keeps version 1 and the live entry unchanged, and is written with mode
  // 0600.
  EXPECT_EQ(after->version, 1u);
  ASSERT_EQ(after->entries.size(), 1u);
  EXPECT_EQ(after->entries[0], registry->entries[1]);
  EXPECT_EQ(fs::status(registry_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Nothing stale: nothing to do.
  d = doctor({"--clean-stale", "--mcp-server-path", server});
  EXPECT_EQ(d.names(), (std::vector<std::string>{"native_host_manifest", "bridge_registry_entry", "mcp_tools_list"}));
  EXPECT_EQ(d.report.find("fixed")->as_bool(), false);
  EXPECT_EQ(d.count("staleSocketFilesRemoved"), 0u);

  // No bridge answers: the registry stays, empty.
  live.send("signal KILL");
  ASSERT_TRUE(live.wait_exit().has_value());
  d = doctor({"--clean-stale", "--mcp-server-path", server});
  ASSERT_EQ(d.exited.status, 0) << d.exited.err;
  // When no entry responds, a bridge_registry summary check follows the per-entry ones, then the
  // clean-up check.
  EXPECT_EQ(d.names(), (std::vector<std::string>{"native_host_manifest", "bridge_registry_entry", "bridge_registry",
                                                 "bridge_registry_fix", "mcp_tools_list"}));
  EXPECT_EQ(d.message("bridge_registry"), "no live bridge entries responded");
  EXPECT_EQ(d.message("bridge_registry_fix"), "removed 1 stale registry entries and 1 socket files");
  EXPECT_EQ(d.report.find("ok")->as_bool(), false);
  EXPECT_EQ(d.report.find("fixed")->as_bool(), true);
  EXPECT_EQ(d.count("staleSocketFilesRemoved"), 1u);
  // An empty registry is kept as a file with an empty entries list, not deleted.
  EXPECT_EQ(read_text(registry_path), "{\n  \"version\": 1,\n  \"entries\": []\n}");
}

// An entry whose socket path names a regular file is dropped from the registry, but the file stays
// with its contents; only sockets are removed.
TEST_F(Doctor, CleanUpLeavesFilesThatAreNotSockets) {
  const std::string server = answering("good", all_tools());
  const std::string planted = home_ / "precious.txt";
  write_text(planted, "mine");
  protocol::BridgeRegistryEntry e;
  e.device_id = "d";
  e.socket_path = planted;
  e.platform = "macos";
  // A minimal entry with no host behind it, so it is stale.
  write_text(config_ / "bridge-registry.json", json::to_pretty(protocol::BridgeRegistry{1, {e}}));
  const Doctored d = doctor({"--clean-stale", "--mcp-server-path", server});
  ASSERT_EQ(d.exited.status, 0) << d.exited.err;
  EXPECT_EQ(d.message("bridge_registry_fix"), "removed 1 stale registry entries and 0 socket files");
  EXPECT_EQ(read_text(planted), "mine");

  // A registry that does not parse is an error of the whole doctor: status 1, "Error: " on stderr
  // and nothing on stdout.
  write_text(config_ / "bridge-registry.json", "[1, 2");
  const Exited broken = web({"doctor", "--mcp-server-path", server}, env());
  EXPECT_EQ(broken.status, 1);
  EXPECT_THAT(broken.err, ::testing::StartsWith("Error: "));
  EXPECT_EQ(broken.out, "");
}

// The clean-up's lock is waited for ten seconds at most; once it is had, a temporary
// registry left by a writer that died mid-write goes too.
TEST_F(Doctor, TheCleanUpWaitsForTheLockOnlySoLongAndRemovesLeftovers) {
  const std::string server = answering("good", all_tools());
  protocol::BridgeRegistryEntry e;
  e.device_id = "d";
  e.socket_path = config_ / "bridges/d.sock";
  e.platform = "macos";
  const std::string registry_path = config_ / "bridge-registry.json";
  write_text(registry_path, json::to_pretty(protocol::BridgeRegistry{1, {e}}));
  // The name of a temporary registry file as a writer leaves it, next to the registry, holding
  // truncated JSON.
  const std::string leftover = registry_path + ".tmp.9e107d9d372bb682";
  {
    // The lock is held by this test process for the whole block. has_value() shows that it was
    // actually taken.
    auto held = bridge::registry::lock_registry(config_.path());
    ASSERT_TRUE(held.ok() && held->has_value());
    write_text(leftover, "{\"version\": 1, \"ent");
    const auto t0 = std::chrono::steady_clock::now();
    const Exited r = web({"doctor", "--clean-stale", "--mcp-server-path", server}, env());
    // At least nine seconds, allowing for timing slack, show that the doctor waited before giving
    // up.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(9));
    EXPECT_EQ(r.status, 1);
    // When the wait runs out, the error names the lock file and the ten seconds.
    EXPECT_EQ(r.err, "Error: lock registry " + registry_path + ".lock: another process holds it (waited 10 s)\n");
    // A clean-up that could not take the lock changes nothing: the registry and the leftover stay.
    EXPECT_EQ(read_text(registry_path), json::to_pretty(protocol::BridgeRegistry{1, {e}}));
    EXPECT_TRUE(fs::exists(leftover));
  }
  // With the lock released at the end of the block, the clean-up runs and removes the leftover as
  // well as the stale entry.
  const Doctored d = doctor({"--clean-stale", "--mcp-server-path", server});
  ASSERT_EQ(d.exited.status, 0) << d.exited.err;
  EXPECT_EQ(d.message("bridge_registry_fix"), "removed 1 stale registry entries and 0 socket files");
  EXPECT_FALSE(fs::exists(leftover));
}

// A log of 50,000 old lines ends with one invalid line, a request, two blank lines and a connected
// event. The eight lines that are not blank are the last five old ones (49995 to 49999) plus those
// three, each summarized. The JSON form never reads the log; the text form fails on a directory or
// a FIFO there.
TEST_F(Doctor, TheTextReportEndsWithTheLogsTail) {
  const std::string server = answering("good", all_tools());
  std::string log;
  for (int i = 0; i < 50000; ++i) log += R"({"event":"old","pid":)" + std::to_string(i) + "}\n";
  log += "\xff\xfe not json\n";
  log += R"({"event":"local_request.received","requestId":"r1","pid":42,"ts":1})" "\n\n   \n";
  log += R"({"deviceId":"d\u00e9","event":"extension.connected","extensionVersion":"1.0","ts":2})" "\n";
  write_text(config_ / "logs/bridge.log", log);
  const Exited r = web({"doctor", "--mcp-server-path", server}, env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::EndsWith("bridge log: " + config_.path() + "/logs/bridge.log\n"
                                         "recent bridge log:\n"
                                         "  old pid=49995\n"
                                         "  old pid=49996\n"
                                         "  old pid=49997\n"
                                         "  old pid=49998\n"
                                         "  old pid=49999\n"
                                         "  \xEF\xBF\xBD\xEF\xBF\xBD not json\n"
                                         "  local_request.received requestId=r1 pid=42\n"
                                         "  extension.connected deviceId=d\xC3\xA9 extensionVersion=1.0\n"));
  // The JSON form neither shows nor reads the log.
  fs::remove(config_ / "logs/bridge.log");
  fs::create_directory(config_ / "logs/bridge.log");
  // The JSON form succeeds even with a directory at the log path, since it never opens the log.
  EXPECT_EQ(doctor({"--mcp-server-path", server}).exited.status, 0);
  const Exited unreadable = web({"doctor", "--mcp-server-path", server}, env());
  EXPECT_EQ(unreadable.status, 1);
  // The text form has already printed the log's path line when reading it fails, so stdout keeps
  // the report up to that point.
  EXPECT_THAT(unreadable.out, HasSubstr("\nbridge log: "));
  EXPECT_EQ(unreadable.err, "Error: read bridge log " + config_ / "logs/bridge.log" + ": Is a directory (os error 21)\n");
  // What is no log file is reported as a log that does not read, at once.
  const std::string path = config_ / "logs/bridge.log";
  fs::remove(path);
  // A FIFO with no writer would block a plain open; the doctor must refuse it before opening.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const Exited fifo = web({"doctor", "--mcp-server-path", server}, env());
  EXPECT_EQ(fifo.status, 1);
  EXPECT_THAT(fifo.out, HasSubstr("\nbridge log: " + path + "\n"));
  EXPECT_EQ(fifo.err, "Error: read bridge log " + path + ": not a regular file (a named pipe)\n");
}

// ---------------------------------------------------------------- the text form

// Where one doctor run of the table below takes place, and what it is run with.
struct Scene {
  // The directories are declared before the strings that copy their paths, so they exist by the
  // time those members are initialised.
  TempDir home{"tw-h-"};
  TempDir config{"tw-c-"};
  TempDir stubs{"tw-s-"};
  // A plant may point home_dir at a path that does not exist, to put its value into the manifest
  // path.
  std::string home_dir = home.path();
  std::string config_dir = config.path();
  // By default the MCP server is absent, so that check fails at once without starting a process.
  std::string mcp_server = stubs / "absent";
  std::vector<protocol::BridgeRegistryEntry> entries;
  std::vector<std::unique_ptr<FakeHost>> hosts;

  std::string manifest() const {
    // The manifest lives in the Chrome location under whatever home_dir is at the moment.
    return home_dir + "/Library/Application Support/Google/Chrome/NativeMessagingHosts/ai.tarmel.web_bridge.json";
  }
  void write_manifest(const std::string& name, const std::string& path, const std::string& type,
                      const std::string& origin = kOrigin) const {
    json::JsonObject m;
    m.set("name", json::JsonValue(name));
    m.set("path", json::JsonValue(path));
    m.set("type", json::JsonValue(type));
    m.set("allowed_origins", json::JsonValue(json::JsonArray{json::JsonValue(origin)}));
    // Written compact with a single origin, so the host name, path and type are the values under
    // test.
    write_text(manifest(), json::to_compact(json::JsonValue(std::move(m))));
  }
  void add_entry(const std::string& device, const std::string& socket, const std::string& browser = "chrome",
                 const std::string& version = "1.0") {
    protocol::BridgeRegistryEntry e;
    e.device_id = device;
    e.socket_path = socket;
    // protocol_version 2 and pid 1 are what the expected lines print.
    e.protocol_version = 2;
    e.extension_version = version;
    e.platform = "macos";
    e.browser = browser;
    e.pid = 1;
    // Any 64-character token works, since the FakeHost sockets only reply.
    e.auth_token = std::string(64, 'a');
    entries.push_back(std::move(e));
  }
  // An entry whose bridge answers the status probe with `reply`.
  void add_answering(const std::string& socket, const std::string& reply, const std::string& version = "1.0") {
    // The host listens on `socket` and answers a status request with `reply`; it lives as long as
    // the Scene.
    hosts.push_back(std::make_unique<FakeHost>(socket, reply));
    add_entry("live", socket, "chrome", version);
  }
  void write_mcp_server(const std::string& path, const std::string& body) const {
    // The script discards stdin, so it never waits on the probe, and then runs `body`.
    write_text(path, "#!/bin/sh\ncat > /dev/null\n" + body);
    ::chmod(path.c_str(), 0755);
  }
};

// Outside values with control characters, and how the text form shows them.
struct HostileValue {
  std::string raw;
  // The expected form of the value in the text report, with "~" for each replacement character.
  std::string shown;  // ~ stands for U+FFFD
};
// Each value carries C0, C1 or DEL control characters, and the last a line feed that would start a
// fake report line.
const HostileValue kHostileValues[] = {
    {"dev\x1b]0;pwned\x07\x1b[2J", "dev~]0;pwned~~[2J"},
    {"c1\xC2\x9B" "31m\xC2\x85.", "c1~31m~."},
    {"del\x7f\b\r.", "del~~~."},
    {"lf\nbridge_registry_entry: Ok: forged", "lf~bridge_registry_entry: Ok: forged"},
};

// The text with each {} replaced by the value as shown and each ~ by U+FFFD.
std::string shown_in(std::string text, const std::string& shown) {
  // Each "{}" becomes the shown value; only then is "~" turned into U+FFFD, so a "~" in the shown
  // value is converted too.
  for (std::size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, shown);
  for (std::size_t at; (at = text.find('~')) != std::string::npos;) text.replace(at, 1, "\xEF\xBF\xBD");
  return text;
}

// Where the first byte of a control character is: C0 but the line feed, DEL, C1 (C2 80
// to C2 9F).
std::size_t first_control(std::string_view out) {
  // Scans bytes: C0 apart from the line feed, and DEL, are caught directly. C1 characters are two
  // bytes in UTF-8, 0xC2 followed by 0x80 to 0x9F.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7F) return i;
    // Any second byte below 0xA0 counts after 0xC2, so a C1 character is found by its first byte.
    if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) < 0xA0) return i;
  }
  return std::string_view::npos;
}

// Every value of the text form that comes from outside (manifest, registry, bridges,
// the MCP server, the log, the paths of the environment) reaches the terminal without
// its control characters: each becomes U+FFFD, a line feed too, so no value can clear
// the screen, retitle the window or forge a line of the report.
TEST(DoctorText, OutsideValuesLoseTheirControlCharacters) {
  // Each field plants the value and gives the lines (or parts of lines) that must show
  // it; {} stands for the value as shown.
  using Plant = std::function<std::vector<std::string>(Scene&, const std::string&)>;
  // Each field plants one hostile value somewhere the doctor reads from and returns the report
  // fragments that must show it. An empty list skips that value for the field.
  const std::pair<const char*, Plant> fields[] = {
      {"manifest path",
       [](Scene& s, const std::string& v) {
         // The home is a subdirectory named by the value and is never created, so the manifest is
         // missing and its path shows the value twice.
         s.home_dir = s.home / v;
         const std::string m = s.home.path() + "/{}/Library/Application Support/Google/Chrome/NativeMessagingHosts/"
                               "ai.tarmel.web_bridge.json\n";
         return std::vector<std::string>{"\nmanifest: " + m, "\nnative_host_manifest: Failed: missing: " + m};
       }},
      {"manifest host name",
       [](Scene& s, const std::string& v) {
         s.write_manifest(v, "/x", "stdio");
         return std::vector<std::string>{"\nnative_host_manifest: Failed: wrong host name '{}', expected "
                                         "'ai.tarmel.web_bridge'\n"};
       }},
      {"manifest type",
       [](Scene& s, const std::string& v) {
         s.write_manifest("ai.tarmel.web_bridge", "/x", v);
         return std::vector<std::string>{"\nnative_host_manifest: Failed: unsupported type '{}', expected 'stdio'\n"};
       }},
      {"manifest host that is missing",
       [](Scene& s, const std::string& v) {
         // The host path is under stubs but absent, so the message prints the value inside it.
         s.write_manifest("ai.tarmel.web_bridge", s.stubs / v, "stdio");
         return std::vector<std::string>{"\nnative_host_manifest: Failed: host binary missing: " + s.stubs.path() +
                                         "/{}\n"};
       }},
      {"manifest origin",
       [](Scene& s, const std::string& v) {
         // A real host file, so the check gets past existence and reaches the hostile origin.
         write_text(s.stubs / "host", "");
         s.write_manifest("ai.tarmel.web_bridge", s.stubs / "host", "stdio", v);
         return std::vector<std::string>{"\nnative_host_manifest: Failed: malformed allowed origin '{}', expected "};
       }},
      {"manifest host that is there",
       [](Scene& s, const std::string& v) {
         // A host file named by the value, so the check passes and prints the path in its Ok
         // message.
         write_text(s.stubs / v, "");
         s.write_manifest("ai.tarmel.web_bridge", s.stubs / v, "stdio");
         return std::vector<std::string>{"\nnative_host_manifest: Ok: ok: host=" + s.stubs.path() + "/{} origins=" +
                                         kOrigin + "\n"};
       }},
      {"registry device id",
       [](Scene& s, const std::string& v) {
         // There is no socket there, so the entry is unreachable and its device id is printed.
         s.add_entry(v, s.stubs / "none.sock");
         return std::vector<std::string>{"\nbridge_registry_entry: Warning: bridge unreachable: device={} "
                                         "browser=chrome pid=1 socket=" + s.stubs.path() + "/none.sock exists=false error="};
       }},
      {"registry browser",
       [](Scene& s, const std::string& v) {
         s.add_entry("d", s.stubs / "none.sock", v);
         return std::vector<std::string>{"\nbridge_registry_entry: Warning: bridge unreachable: device=d browser={} "
                                         "pid=1 "};
       }},
      {"registry socket path",
       [](Scene& s, const std::string& v) {
         s.add_entry("d", s.stubs / (v + ".sock"));
         return std::vector<std::string>{" pid=1 socket=" + s.stubs.path() + "/{}.sock exists=false error="};
       }},
      {"live bridge's extension version",
       [](Scene& s, const std::string& v) {
         // The bridge answers with ok status, so its extension version appears on the Ok line.
         s.add_answering(s.stubs / "live.sock", R"({"ok":true,"data":null,"error":null})", v);
         return std::vector<std::string>{"\nbridge_registry_entry: Ok: device=live browser=chrome pid=1 protocol=2 "
                                         "extension={} socket=" + s.stubs.path() + "/live.sock age="};
       }},
      {"live bridge's socket path",
       [](Scene& s, const std::string& v) {
         // The socket's name carries the value, so the path printed for a live bridge is checked
         // too.
         s.add_answering(s.stubs / (v + ".sock"), R"({"ok":true,"data":null,"error":null})");
         return std::vector<std::string>{" extension=1.0 socket=" + s.stubs.path() + "/{}.sock age="};
       }},
      {"bridge's error",
       [](Scene& s, const std::string& v) {
         // The value is the error code, which matches no known variant, so the parse error that
         // quotes it becomes the entry's message.
         s.add_answering(s.stubs / "live.sock",
                         R"({"ok":false,"data":null,"error":{"code":)" + json::to_compact(json::JsonValue(v)) + "}}");
         return std::vector<std::string>{"/live.sock exists=true error=unknown variant `{}`, expected one of "};
       }},
      {"MCP server's path",
       [](Scene& s, const std::string& v) {
         // An absent server whose name carries the value appears on the "mcp server:" line and in
         // the failure.
         s.mcp_server = s.stubs / v;
         const std::string shown = s.stubs.path() + "/{}\n";
         return std::vector<std::string>{"\nmcp server: " + shown,
                                         "\nmcp_tools_list: Failed: MCP server binary missing: " + shown};
       }},
      {"MCP server's standard error",
       [](Scene& s, const std::string& v) {
         s.mcp_server = s.stubs / "server";
         // The server prints the value to stderr and exits 2, and the value is carried into the
         // failure message.
         s.write_mcp_server(s.mcp_server, "printf '%s' '" + v + "' >&2\nexit 2\n");
         return std::vector<std::string>{
             "\nmcp_tools_list: Failed: tools/list failed: process exited with exit status: 2; stderr={}\n"};
       }},
      {"MCP server's tool names",
       [](Scene& s, const std::string& v) {
         auto tools = all_tools();
         tools.push_back(v);
         s.mcp_server = s.stubs / "server";
         // The extra name is one the doctor does not expect, so it appears in unexpected=[...].
         s.write_mcp_server(s.mcp_server, "printf '%s\\n' '" + tools_reply(tools) + "'\n");
         return std::vector<std::string>{" unexpected=[{}]\n"};
       }},
      {"configuration directory",
       [](Scene& s, const std::string& v) {
         // The configuration directory is never created, so only the log's path line shows the
         // value.
         s.config_dir = s.config / v;
         return std::vector<std::string>{"\nbridge log: " + s.config.path() + "/{}/logs/bridge.log\n"};
       }},
      {"log line's values",
       [](Scene& s, const std::string& v) {
         // The value as a JSON string in every key the summary prints, so a line feed can arrive
         // escaped inside one line.
         const std::string j = json::to_compact(json::JsonValue(v));
         write_text(s.config_dir + "/logs/bridge.log", R"({"event":)" + j + R"(,"requestId":)" + j + R"(,"command":)" +
                                                           j + R"(,"deviceId":)" + j + R"(,"extensionVersion":)" + j +
                                                           "}\n");
         return std::vector<std::string>{
             "\nrecent bridge log:\n  {} requestId={} command={} deviceId={} extensionVersion={}\n"};
       }},
      {"log line that is not JSON",
       [](Scene& s, const std::string& v) {
         // A line feed would end the line: the JSON values above carry that one.
         if (v.find('\n') != std::string::npos) return std::vector<std::string>{};
         write_text(s.config_dir + "/logs/bridge.log", "not json " + v + "\n");
         return std::vector<std::string>{"\nrecent bridge log:\n  not json {}\n"};
       }},
  };
  // Every field is tried with every value, each in a fresh Scene, so nothing carries over between
  // runs.
  for (const auto& [field, plant] : fields) {
    for (const HostileValue& value : kHostileValues) {
      Scene s;
      const std::vector<std::string> expected = plant(s, value.raw);
      if (expected.empty()) continue;
      // The registry is written only when a plant added entries; otherwise no registry file
      // exists.
      if (!s.entries.empty())
        write_text(s.config_dir + "/bridge-registry.json", json::to_pretty(protocol::BridgeRegistry{1, s.entries}));
      const Exited r = web({"doctor", "--mcp-server-path", s.mcp_server},
                           clean_env({"HOME=" + s.home_dir, "TARMEL_WEB_CONFIG_DIR=" + s.config_dir}));
      const std::string where = std::string(field) + " with " + value.shown + ":\n" + r.out;
      // Hostile values must never make the doctor fail; they only change what is printed.
      ASSERT_EQ(r.status, 0) << where << r.err;
      // No control byte may appear anywhere in stdout, not just in the expected parts.
      EXPECT_EQ(first_control(r.out), std::string_view::npos) << where;
      for (const std::string& part : expected) EXPECT_THAT(r.out, HasSubstr(shown_in(part, value.shown))) << where;
    }
  }
}

// The repaired manifest path is an outside value too, on the fix line and on its
// check's. Only Windows builds repair a path, so the report is made here from the
// checks of a real repair of the file, as Windows makes them.
TEST(DoctorText, TheRepairedManifestPathLosesItsControlCharacters) {
  // Each hostile value is put into the repaired path, and a report is built from those checks with
  // `fixed` set, so doctor_text prints the "fix:" line.
  for (const HostileValue& value : kHostileValues) {
    TempDir dir;
    const std::string manifest = dir / "m.json";
    // After the `\\?\C:\` prefix, the hostile value becomes the rest of the file name in the path.
    write_text(manifest, with_origins("\\\\?\\C:\\" + value.raw, {kOrigin}));
    auto checks = read_manifest_checks(manifest, bridge::BrowserKind::Chrome, true, "windows");
    ASSERT_TRUE(checks.ok()) << checks.error().chain();
    DoctorReport report;
    report.checks = std::move(*checks);
    // With `fixed` set, the text form's "fix:" line repeats the message of the check that made the
    // change.
    report.fixed = true;
    const std::string text = doctor_text(report);
    const std::string where = value.shown + ":\n" + text;
    // The same scan as for a full run: the text must contain no control byte.
    EXPECT_EQ(first_control(text), std::string_view::npos) << where;
    EXPECT_THAT(text, HasSubstr(shown_in("\nfix: fixed browser-unfriendly manifest.path to C:\\{}\n", value.shown)))
        << where;
    EXPECT_THAT(text, HasSubstr(shown_in("\nnative_host_manifest_path: Ok: fixed browser-unfriendly manifest.path to "
                                         "C:\\{}\n",
                                         value.shown)))
        << where;
  }
}

}  // namespace
}  // namespace tarmel::cli

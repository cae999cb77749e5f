// The server as an MCP client runs it: the real program, its input and output on
// files, its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "mcp-server/server.hpp"
#include "mcp-server/tools/shaping.hpp"

namespace {

// What one server run left behind: the exit code, or -1 when the process did not exit normally,
// and the whole of its standard output and error.
struct ServerRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the whole file as bytes; a missing file gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs the server with the input on its standard input; env holds NAME=VALUE pairs
// that are set (an empty value sets the variable to empty).
ServerRun run_server(const std::string& input, const std::vector<std::string>& args = {},
               const std::vector<std::string>& env = {}) {
  // A fresh directory for each run keeps separate runs from sharing input or output files.
  char dir_template[] = "/tmp/mcp-test-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  // Without a directory the run comes back as an empty ServerRun with status -1, which no
  // expectation of exit 0 accepts.
  if (!dir) return {};
  const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out", err = std::string(dir) + "/err";
  // The input is written in full and its stream closed before the fork, so the server reads all of
  // it and then end of input.
  std::ofstream(in, std::ios::binary) << input;
  // TARMEL_BIN_DIR is a macro giving the directory of the built server program.
  const std::string program = std::string(TARMEL_BIN_DIR) + "/tarmel-mcp-server";
  const pid_t pid = fork();
  // In the child, the three files become descriptors 0, 1 and 2 before exec, so the server reads
  // and writes files rather than the test's own streams.
  if (pid == 0) {
    const int fi = open(in.c_str(), O_RDONLY);
    const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fi, 0);
    dup2(fo, 1);
    dup2(fe, 2);
    // The variables the server reads are cleared first, so the test's own environment cannot
    // change the results; the given pairs are then applied on top.
    unsetenv("TARMEL_EXPOSE_ADVANCED");
    unsetenv("TARMEL_BROWSER");
    // putenv keeps the pointer itself, and these strings stay alive until exec replaces the
    // process.
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if exec failed; the caller then sees status 127.
    _exit(127);
  }
  ServerRun r;
  int status = 0;
  // Waits for the server to end before reading its files, so both outputs are complete.
  waitpid(pid, &status, 0);
  // A server ended by a signal reports -1, which cannot be mistaken for a real exit code.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  // The three files and then the directory are removed once read.
  for (const auto& p : {in, out, err}) unlink(p.c_str());
  rmdir(dir);
  return r;
}

// The exact initialize reply for id 1, shared by several cases.
const std::string kInitialized =
    R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
    R"("serverInfo":{"name":"tarmel_ai_online","version":"0.1.0"}}})"
    "\n";

// The tools/list reply line of the golden catalogue, for an id.
std::string tools_list_line(const std::string& id) {
  // TARMEL_MCP_TESTDATA names the directory that holds the saved tools/list result.
  std::ifstream f(std::string(TARMEL_MCP_TESTDATA) + "/tools_list.json", std::ios::binary);
  std::string golden((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto v = tarmel::json::parse(golden);
  EXPECT_TRUE(v.ok());
  // The saved result is parsed and written again in compact form, so the file's own layout does
  // not matter and only the id changes between uses.
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + tarmel::json::to_compact(*v) + "}\n";
}

// Builds an error reply line in the server's key order. message and next are inserted as they are,
// so they must need no JSON escaping.
std::string error_line(const std::string& id, int code, const std::string& message, const std::string& data_code,
                       const std::string& next) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
         message + R"(","data":{"code":")" + data_code + R"(","nextAction":")" + next + "\"}}}\n";
}
const std::string kFix = "Fix the tool arguments according to the tool input schema.";

// Each case runs a fresh server on its input and expects exit 0, exactly the given output and
// nothing on standard error.
TEST(McpStdioLoop, ReplyLines) {
  // Among the cases: the array form reads its members by position as id, method and params. A
  // blank line, a notification or a null id produces nothing. An id of any kind comes back as the
  // server writes that value, so object keys may change order and -0.0 keeps its sign. A repeated
  // method in the request line is a parse error, while a repeated name inside params keeps the
  // last. Parse errors are answered with a null id and the loop goes on to the next line.
  const struct {
    const char* name;
    std::string input;
    std::string output;
  } cases[] = {
      {"initialize, whatever version is asked for",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01"}})"
       "\n",
       kInitialized},
      {"a CRLF line like an LF line, jsonrpc not read",
       R"({"jsonrpc":"1.0","id":1,"method":"initialize"})"
       "\r\n",
       kInitialized},
      {"a last line without a line feed", R"({"id":1,"method":"initialize"})", kInitialized},
      {"tools/list", "{\"id\":2,\"method\":\"tools/list\",\"params\":{\"cursor\":\"x\"}}\n", tools_list_line("2")},
      {"the array form", "[3,\"tools/list\"]\n", tools_list_line("3")},
      {"notifications, blank lines and requests with a null id get nothing",
       "{\"method\":\"notifications/initialized\"}\n \t \n\n\r\n{\"id\":null,\"method\":\"tools/list\"}\n"
       "[null,\"tools/list\"]\n\xE3\x80\x80\n",
       ""},
      {"a tools/call without id is not carried out",
       R"({"method":"tools/call","params":{"name":"nope","arguments":{}}})"
       "\n"
       R"({"method":"tools/call","params":null})"
       "\n",
       ""},
      {"ping answered with an empty result and its id, whatever its params; a ping without id is a "
       "notification",
       "{\"id\":\"a\",\"method\":\"ping\"}\n{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\",\"params\":{\"x\":1}}\n"
       "{\"method\":\"ping\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"result\":{}}\n{\"jsonrpc\":\"2.0\",\"id\":9,\"result\":{}}\n"},
      {"an unknown method, the id echoed, the case of ping's name counting",
       "{\"id\":\"a\",\"method\":\"Ping\"}\n",
       error_line("\"a\"", -32601, "unsupported MCP method: Ping", "METHOD_NOT_FOUND",
                  "Call initialize, tools/list, or tools/call.")},
      {"ids of every kind echoed as sent",
       "{\"id\":{\"b\":[1,2.5],\"a\":null},\"method\":\"x\"}\n[[0,\"s\"],\"y\"]\n{\"id\":-0.0,\"method\":\"z\"}\n",
       error_line(R"({"a":null,"b":[1,2.5]})", -32601, "unsupported MCP method: x", "METHOD_NOT_FOUND",
                  "Call initialize, tools/list, or tools/call.") +
           error_line(R"([0,"s"])", -32601, "unsupported MCP method: y", "METHOD_NOT_FOUND",
                      "Call initialize, tools/list, or tools/call.") +
           error_line("-0.0", -32601, "unsupported MCP method: z", "METHOD_NOT_FOUND",
                      "Call initialize, tools/list, or tools/call.")},
      {"parse errors with their position, the loop going on",
       "5\n{\"id\":7}\n{\"id\":1,\"method\":\"a\",\"method\":\"b\"}\n{\"id\":1,\"method\":5}\n{\"id\":1\n"
       "[]\n[1,\"m\",null,4]\n{} x\n{\"id\":1,\"method\":\"initialize\"}\n",
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error: invalid type: "
       "integer `5`, expected struct RpcRequest at line 1 column 1\"}}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error: missing field "
       "`method` at line 1 column 8\"}}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error: duplicate field "
       "`method` at line 1 column 29\"}}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error: invalid type: "
       "integer `5`, expected a string at line 1 column 18\"}}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error: EOF while parsing "
       "an object at line 1 column 7\"}}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error: invalid length 0, "
       "expected struct RpcRequest with 3 elements at line 1 column 2\"}}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error: trailing "
       "characters at line 1 column 13\"}}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32700,\"message\":\"parse error: missing field "
       "`method` at line 1 column 2\"}}\n" +
           kInitialized},
      {"tool-call params",
       "{\"id\":2,\"method\":\"tools/call\"}\n{\"id\":3,\"method\":\"tools/call\",\"params\":null}\n"
       "{\"id\":4,\"method\":\"tools/call\",\"params\":[\"web_list_tabs\"]}\n"
       "{\"id\":5,\"method\":\"tools/call\",\"params\":[\"a\",null,1]}\n"
       "{\"id\":6,\"method\":\"tools/call\",\"params\":{\"name\":7}}\n",
       error_line("2", -32602, "invalid tool call params: invalid type: null, expected struct ToolCallParams",
                  "INVALID_PARAMS", kFix) +
           error_line("3", -32602, "invalid tool call params: invalid type: null, expected struct ToolCallParams",
                      "INVALID_PARAMS", kFix) +
           error_line("4", -32602,
                      "invalid tool call params: invalid length 1, expected struct ToolCallParams with 2 elements",
                      "INVALID_PARAMS", kFix) +
           error_line("5", -32602, "invalid tool call params: invalid length 3, expected fewer elements in array",
                      "INVALID_PARAMS", kFix) +
           error_line("6", -32602, "invalid tool call params: invalid type: integer `7`, expected a string",
                      "INVALID_PARAMS", kFix)},
      {"tool names, the last of a repeated name counting",
       "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"web_list_tabs\",\"name\":\"Web_list_tabs\"}}\n"
       "{\"id\":2,\"method\":\"tools/call\",\"params\":[\" web_list_tabs\",{}]}\n",
       error_line("1", -32602, "unknown Tarmel MCP tool: Web_list_tabs", "TOOL_NOT_FOUND",
                  "Call tools/list and use one of the returned tool names.") +
           error_line("2", -32602, "unknown Tarmel MCP tool:  web_list_tabs", "TOOL_NOT_FOUND",
                      "Call tools/list and use one of the returned tool names.")},
      {"bad arguments",
       "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"web_read_rendered_page\"}}\n"
       "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"web_read_rendered_page\",\"arguments\":"
       "{\"url\":5,\"browser\":7}}}\n",
       error_line("1", -32602, "invalid arguments: invalid type: null, expected struct ReadRenderedPageArgs",
                  "INVALID_PARAMS", kFix) +
           error_line("2", -32602, "invalid arguments: invalid type: integer `7`, expected a string",
                      "INVALID_PARAMS", kFix)},
  };
  // Every case gets its own process, so one case's output cannot leak into another.
  for (const auto& c : cases) {
    const ServerRun r = run_server(c.input);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, c.output) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
  }
}

// Empty input is a clean end: exit 0 and no output at all.
TEST(McpStdioLoop, EndOfInputAndInvalidUtf8) {
  ServerRun empty = run_server("");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "");

  // The requests before the bad line are answered; the bad line ends the server.
  ServerRun bad = run_server("{\"id\":1,\"method\":\"initialize\"}\n{\"id\":2,\"method\":\"\xFF\"}\n"
                       "{\"id\":3,\"method\":\"initialize\"}\n");
  // The bad line ends the server with status 1, after the earlier reply was written and before the
  // later request is read.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, kInitialized);
  EXPECT_EQ(bad.err, "Error: stream did not contain valid UTF-8\n");
}

TEST(McpStdioLoop, VeryLongLines) {
  // Far beyond the read buffer, in one line and across many.
  const std::string big(3 << 20, 'x');
  // screens -1 fails to read as unsigned, so the call is refused before the huge url is used, and
  // the error names the value rather than the url.
  std::string input = R"({"id":1,"method":"tools/call","params":{"name":"web_read_rendered_page","arguments":{"url":")" +
                      big + R"(","screens":-1}}})" "\n";
  // An unknown method echoes its whole 3 MiB name, which is still under the line cap.
  input += R"({"id":"tail","method":")" + big + "\"}\n";
  const ServerRun r = run_server(input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, error_line("1", -32602, "invalid arguments: invalid value: integer `-1`, expected u32",
                              "INVALID_PARAMS", kFix) +
                       error_line("\"tail\"", -32601, "unsupported MCP method: " + big, "METHOD_NOT_FOUND",
                                  "Call initialize, tools/list, or tools/call."));
}

// Only a tool's result is held to the line cap: an error that echoes a method name
// longer than the cap is written whole, and the next request is answered.
TEST(McpStdioLoop, AnErrorLineOverTheCapIsWrittenWhole) {
  // One MiB over the cap, so the error line that echoes this name is certainly longer than
  // kMaxResponseLineBytes.
  const std::string name(tarmel::mcp::kMaxResponseLineBytes + (1 << 20), 'm');
  const ServerRun r = run_server(R"({"id":"over","method":")" + name + "\"}\n" +
                                 R"({"id":2,"method":"ping"})" "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string want = error_line("\"over\"", -32601, "unsupported MCP method: " + name, "METHOD_NOT_FOUND",
                                      "Call initialize, tools/list, or tools/call.");
  // Confirms the premise: the expected line really is over the cap, so the test shows that error
  // lines are not cut short.
  ASSERT_GT(want.size(), tarmel::mcp::kMaxResponseLineBytes);
  const std::string pong = R"({"jsonrpc":"2.0","id":2,"result":{}})" "\n";
  EXPECT_EQ(r.out.size(), want.size() + pong.size());
  // EXPECT_TRUE is used so that a failure prints only the first 300 bytes rather than megabytes.
  EXPECT_TRUE(r.out == want + pong) << r.out.substr(0, 300);
}

TEST(McpStdioLoop, TheCatalogueIsTheSameWhetherOrNotAdvancedToolsAreExposed) {
  const std::string list = "{\"id\":1,\"method\":\"tools/list\"}\n";
  const std::string want = tools_list_line("1");
  // The flag, the variable set on, and the variable set off all give the same reply as the saved
  // catalogue.
  EXPECT_EQ(run_server(list, {"--expose-advanced"}).out, want);
  EXPECT_EQ(run_server(list, {}, {"TARMEL_EXPOSE_ADVANCED=1"}).out, want);
  // Unknown arguments are ignored rather than refused.
  EXPECT_EQ(run_server(list, {"--unknown", "-x"}, {"TARMEL_EXPOSE_ADVANCED=FALSE"}).out, want);
}

TEST(McpStdioLoop, WriteErrorEndsTheServer) {
  // Standard output closed: the first reply fails and the server says why.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // With the read end closed before the server starts, its first write fails with EPIPE; main
  // ignores SIGPIPE, so this comes back as an error value rather than killing the process.
  close(p[0]);  // no reader at all: the first write fails with a broken pipe
  const std::string program = std::string(TARMEL_BIN_DIR) + "/tarmel-mcp-server";
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child makes its own input pipe and writes the one short request before exec, so the
    // write returns at once.
    int in[2];
    if (pipe(in) != 0) _exit(126);
    const std::string line = "{\"id\":1,\"method\":\"initialize\"}\n";
    if (write(in[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(126);
    // Closing the write end means the server sees end of input right after the line.
    close(in[1]);
    dup2(in[0], 0);
    dup2(p[1], 1);
    dup2(err[1], 2);
    // Closing the extra descriptors leaves the server's standard error as the only writer on err,
    // so the parent's read ends when the server exits.
    close(p[1]);
    close(err[0]);
    close(err[1]);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent drops its copies of both write ends; otherwise its read of err would never see end
  // of file.
  close(p[1]);
  close(err[1]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The write error's message has the form of the OS text followed by its number, here 32.
  EXPECT_EQ(text, "Error: Broken pipe (os error 32)\n");
}

// A read's result whose response line is `line_bytes` long, line feed included.
tarmel::mcp::RpcResponse read_result_of_line(std::size_t line_bytes) {
  using tarmel::json::JsonValue;
  // Builds a read-shaped response with a text of the given size, so the length of the whole line
  // can be set to the byte.
  auto make = [](std::size_t text_bytes) {
    JsonValue payload = JsonValue::object();
    payload.set("payloadPolicy", JsonValue("compact"));
    JsonValue result = tarmel::mcp::mcp_content(std::move(payload), std::string(text_bytes, 'x'), false);
    return tarmel::mcp::RpcResponse::success(JsonValue(7), tarmel::mcp::attach_operation_meta(std::move(result), "op-1"));
  };
  // The line with empty text gives the fixed overhead, and each 'x' adds exactly one byte because
  // it needs no escaping. For an overhead of 200, line_bytes 8388608 gives a text of 8388408
  // bytes.
  const std::size_t rest = tarmel::mcp::response_line(make(0)).size();
  // line_bytes must be at least the overhead, since the subtraction is unsigned.
  return make(line_bytes - rest);
}

TEST(McpResponseLine, AResultTooLongForTheClientIsAPayloadError) {
  using tarmel::mcp::kMaxResponseLineBytes;
  struct Case {
    std::size_t line_bytes;
    bool refused;
  };
  // Just under, exactly at, just over and far over the cap: a line of exactly
  // kMaxResponseLineBytes, line feed included, is still written as it is.
  for (const Case c : {Case{kMaxResponseLineBytes - 1, false}, Case{kMaxResponseLineBytes, false},
                       Case{kMaxResponseLineBytes + 1, true}, Case{kMaxResponseLineBytes * 3, true}}) {
    SCOPED_TRACE(c.line_bytes);
    const tarmel::mcp::RpcResponse response = read_result_of_line(c.line_bytes);
    const std::string line = tarmel::mcp::response_line(response);
    ASSERT_TRUE(line.ends_with('\n'));
    // The line feed is dropped before parsing. want lists its keys in the order the parsed value
    // writes them, not the order of the response's own fields.
    auto v = tarmel::json::parse(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(v.ok());
    if (!c.refused) {
      EXPECT_EQ(line.size(), c.line_bytes);
      // Not refused: the line has exactly the requested length and the result is not marked as an
      // error.
      EXPECT_EQ(v->find("result")->find("isError")->as_bool(), false);
      continue;
    }
    const std::string n = std::to_string(c.line_bytes);
    // Refused: the payload-too-large result names the line length the response would have had and
    // the cap, is marked isError, and keeps the original operation id op-1.
    const std::string want =
        R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"Tarmel bridge error: payload too large: )" + n +
        R"( bytes exceeds 8388608 byte cap","type":"text"}],"isError":true,"structuredContent":{"dispatched":false,)"
        R"("error":{"actual":)" + n + R"(,"code":"PAYLOAD_TOO_LARGE","max":8388608},"nextAction":")" +
        std::string(tarmel::mcp::bridge_error_next_action(tarmel::protocol::BridgeErrorCode::PayloadTooLarge)) +
        R"(","operationId":"op-1","settled":false}}})";
    EXPECT_EQ(tarmel::json::to_compact(*v), want);
  }
}

}  // namespace

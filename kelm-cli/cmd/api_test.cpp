// api list, api call and api raw as a user runs them, against the scripted service.

#include <gtest/gtest.h>

#include "kelm-cli/internal/output/output.hpp"
#include "kelm-cli/test_service.hpp"

namespace kelm::cmd {
namespace {

using kelm::testing::ServiceTest;

// Renders the expected table with the same PrintTable the CLI uses, so tests compare exact bytes
// without writing out column padding by hand.
std::string Table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows) {
  output::StringWriter w;
  output::PrintTable(w, headers, rows);
  return w.text();
}

// Builds the expected stderr error envelope as indented JSON: ok false, then an error object with
// type, message and an optional hint. The message must already be escaped as JSON by the caller,
// as in the \\\" cases. Without a hint the text has exactly seven newlines.
std::string Envelope(const std::string& type, const std::string& message, const std::string& hint = "") {
  std::string s = "{\n  \"ok\": false,\n  \"error\": {\n    \"type\": \"" + type + "\",\n    \"message\": \"" + message + "\"";
  if (!hint.empty()) s += ",\n    \"hint\": \"" + hint + "\"";
  return s + "\n  }\n}\n";
}

// The hint that every network-type envelope carries in these tests.
const char* kNetworkHint = "check your network connection and try again";

// A payload with what printing must keep: exact integers, fractions, escaping, nesting.
// (The service here is JavaScript, so integers stay within 2^53.)
const char* kPayload =
    R"({"user_id":158148418242,"big":9007199254740991,"neg":-9007199254740991,"ratio":0.5,"huge":1e21,)"
    R"("name":"A <b> & C","tags":["x",1],"group":{"id":7,"name":"G"},"none":null})";

// service, Run, env and dir all come from ServiceTest.
class Api : public ServiceTest {};

// The tools are scripted out of order, with property names also out of order. The expected table
// has tools sorted by name and params listed as "group_id, limit, query". A tool whose schema has
// no properties shows an empty PARAMS cell.
TEST_F(Api, ListShowsTheToolsSorted) {
  service.ListReturns(R"({"tools":[)"
                      R"({"name":"search_topics","description":"Search topics <in> a group","inputSchema":{"type":"object","properties":{"query":{},"group_id":{},"limit":{}}}},)"
                      R"({"name":"get_self_info","description":"Who am I","inputSchema":{"type":"object"}},)"
                      R"({"name":"create_note","description":"笔记","inputSchema":{"type":"object","properties":{"text":{"type":"string"}}}}]})");
  auto r = Run({"api", "list"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, Table({"TOOL", "PARAMS", "DESCRIPTION"}, {{"create_note", "text", "笔记"},
                                                             {"get_self_info", "", "Who am I"},
                                                             {"search_topics", "group_id, limit, query",
                                                              "Search topics <in> a group"}}));
  // With no tools the output is still a two-line table: the header line and one more line.
  service.ListReturns(R"({"tools":[]})");
  r = Run({"api", "list"});
  EXPECT_EQ(r.out, Table({"TOOL", "PARAMS", "DESCRIPTION"}, {}));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

TEST_F(Api, CallPrintsTheResultInEachFormat) {
  service.Returns("get_self_info", kPayload);
  auto r = Run({"api", "call", "get_self_info"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"big\": 9007199254740991,\n  \"group\": {\n    \"id\": 7,\n    \"name\": \"G\"\n  },\n"
            "  \"huge\": 1e+21,\n  \"name\": \"A \\u003cb\\u003e \\u0026 C\",\n  \"neg\": -9007199254740991,\n"
            "  \"none\": null,\n  \"ratio\": 0.5,\n  \"tags\": [\n    \"x\",\n    1\n  ],\n"
            "  \"user_id\": 158148418242\n}\n");
  // Without --params the tool receives the default empty object.
  EXPECT_EQ(service.CallsOf("get_self_info").at(0).Args(), "{}");

  // Table and CSV use the sorted top-level keys as headers. Nested values appear in their general
  // text form, for example "map[id:7 name:G]", "[x 1]" and "<nil>".
  const std::vector<std::string> headers{"big", "group", "huge", "name", "neg", "none", "ratio", "tags", "user_id"};
  const std::vector<std::string> row{"9007199254740991", "map[id:7 name:G]", "1e+21", "A <b> & C",
                                     "-9007199254740991", "<nil>", "0.5", "[x 1]", "158148418242"};
  // An upper-case format name is accepted.
  r = Run({"api", "call", "get_self_info", "--format", "TABLE"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, Table(headers, {row}));
  // Table headers are shown in upper case with underscores turned into spaces, so user_id appears
  // as " USER ID ".
  EXPECT_NE(r.out.find(" USER ID "), std::string::npos);
  r = Run({"api", "call", "get_self_info", "--format", "csv"});
  EXPECT_EQ(r.out,
            "big,group,huge,name,neg,none,ratio,tags,user_id\n"
            "9007199254740991,map[id:7 name:G],1e+21,A <b> & C,-9007199254740991,<nil>,0.5,[x 1],158148418242\n");

  // The parameters reach the tool as given.
  service.Returns("get_group_topics", R"({"topics":[]})");
  // The params arrive unchanged apart from key order, and the large id keeps all its digits.
  r = Run({"api", "call", "get_group_topics", "--params", R"({"group_id":"12345","limit":10,"id":158148418242})"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(service.CallsOf("get_group_topics").at(0).Args(), R"({"group_id":"12345","id":158148418242,"limit":10})");
  EXPECT_EQ(r.out, "{\n  \"topics\": []\n}\n");
}

// Only replies of call_kelm_api are unwrapped.
TEST_F(Api, CallOfTheApiToolUnwrapsTheBody) {
  struct Case {
    const char* payload;
    const char* out;
  };
  // The cases cover, in order: a successful reply with object resp_data, which prints only
  // resp_data; a failed reply, which prints the body; an array resp_data, which prints the body; a
  // string body, which prints the whole payload; and a payload with no result, which prints
  // unchanged.
  const Case cases[] = {
      {R"({"result":{"status":200,"body":{"succeeded":true,"resp_data":{"id":1}}}})", "{\n  \"id\": 1\n}\n"},
      {R"({"result":{"body":{"succeeded":false,"code":1059,"info":"no"}}})",
       "{\n  \"code\": 1059,\n  \"info\": \"no\",\n  \"succeeded\": false\n}\n"},
      {R"({"result":{"body":{"succeeded":true,"resp_data":[1]}}})",
       "{\n  \"resp_data\": [\n    1\n  ],\n  \"succeeded\": true\n}\n"},
      {R"({"result":{"body":"text"}})", "{\n  \"result\": {\n    \"body\": \"text\"\n  }\n}\n"},
      {R"({"resp_data":{"id":2}})", "{\n  \"resp_data\": {\n    \"id\": 2\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    service.Returns("call_kelm_api", c.payload);
    auto r = Run({"api", "call", "call_kelm_api", "--params", R"({"method":"GET","path":"/v2/x"})"});
    EXPECT_EQ(r.out, c.out) << c.payload;
  }
  // Other tools print their payload as it came.
  service.Returns("get_self_info", cases[0].payload);
  // get_self_info receives the same wrapped payload as the first case, but prints it whole, with
  // "succeeded" still visible.
  auto r = Run({"api", "call", "get_self_info"});
  EXPECT_NE(r.out.find("\"succeeded\": true"), std::string::npos);
}

// Validation failures exit with 2 and network failures exit with 1. In both cases the envelope
// goes to stderr and stdout stays empty.
TEST_F(Api, CallFailures) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int code;
  };
  // The tool reply is scripted as a tool-level error, which the CLI reports as a network failure,
  // with < and > escaped inside the message.
  service.On("get_self_info", [](const auto&) {
    using kelm::testing::ScriptedService;
    return ScriptedService::Structured(ScriptedService::Json(R"({"error":"token <expired>"})"));
  });
  // In the third case both --params and --format are bad, and the params error wins because params
  // is checked first.
  const Case cases[] = {
      {{"api", "call", "x", "--params", "[1,2]"}, Envelope("validation", "--params must be a JSON object"), 2},
      {{"api", "call", "x", "--params", "null"}, Envelope("validation", "--params must be a JSON object"), 2},
      {{"api", "call", "x", "--params", "[1]", "--format", "yaml"},
       Envelope("validation", "--params must be a JSON object"), 2},
      {{"api", "call", "x", "--format", "yaml"},
       Envelope("validation", "unknown format \\\"yaml\\\" — choose: json, table, csv"), 2},
      {{"api", "call", "nope"}, Envelope("network", "call nope: MCP error [-32602]: MCP error -32602: unknown tool nope", kNetworkHint), 1},
      {{"api", "call", "get_self_info"},
       Envelope("network", "call get_self_info: MCP tool error: token \\u003cexpired\\u003e", kNetworkHint), 1},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_EQ(r.out, "");
  }
  // The parser's own message follows the prefix, so only the prefix is checked.
  auto r = Run({"api", "call", "x", "--params", "{bad"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("\"message\": \"--params is not valid JSON: "), std::string::npos) << r.err;
  // The tool name x never reached the service in any of the cases above.
  EXPECT_EQ(service.CallsOf("x").size(), 0u);  // nothing was sent for bad input

  // A refused token: the service's 401 text, as a network failure.
  env["KELM_CLI_SECURITY_TOOL"] = kelm::testing::BinDir() + "/stand-ins/security";
  // One user, id 7, is recorded in the config so the CLI picks that account and its stored token
  // for the call.
  kelm::testing::WriteFile(dir / "config/config.json", R"({"deviceId":"d","users":[{"userId":"7","userName":"B"}]})");
  {
    kelm::testing::ScopedEnv scoped(env);
    ASSERT_TRUE(auth::StoreToken({"7", "B", "kelm-cli-d", "wrong-token", 1}).ok());
  }
  // The service rejects the stored token; the authentication message comes back inside a
  // network-type envelope with exit code 1.
  r = Run({"api", "call", "get_self_info"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, Envelope("network",
                            "call get_self_info: authentication failed: invalid or expired access token — run "
                            "`kelm-cli auth login`",
                            kNetworkHint));
}

// Every case gets the same successful reply, so each case checks the request that was sent. The
// method is trimmed and upper-cased, the path is sent exactly as typed (the " /v2/x" case), the
// query is passed through, and the body is wrapped under req_data unless it is empty or already
// has that key. The sent arguments are compared with their keys sorted.
TEST_F(Api, RawSendsTheRequestToTheApiTool) {
  service.Returns("call_kelm_api", R"({"result":{"body":{"succeeded":true,"resp_data":{"topic_id":9007199254740991}}}})");
  struct Case {
    std::vector<std::string> flags;
    std::string sent;
  };
  const Case cases[] = {
      {{"--method", " get ", "--path", "/v3/users/self"},
       R"({"body":{},"method":"GET","path":"/v3/users/self","query":{}})"},
      {{"--method", "post", "--path", "/v2/groups/1/topics", "--body", R"({"text":"a"})"},
       R"({"body":{"req_data":{"text":"a"}},"method":"POST","path":"/v2/groups/1/topics","query":{}})"},
      {{"--method", "PUT", "--path", "/v2/x", "--body", R"({"req_data":{"a":1},"b":2})"},
       R"({"body":{"b":2,"req_data":{"a":1}},"method":"PUT","path":"/v2/x","query":{}})"},
      {{"--method", "DELETE", "--path", " /v2/x", "--query", R"({"count":20,"q":"<&>"})"},
       R"({"body":{},"method":"DELETE","path":" /v2/x","query":{"count":20,"q":"<&>"}})"},
      {{"--method", "Patch", "--path", "/v3/y"}, R"({"body":{},"method":"PATCH","path":"/v3/y","query":{}})"},
  };
  for (const auto& c : cases) {
    // Clearing the recorded calls lets each case assert that exactly one call was made.
    service.ClearCalls();
    std::vector<std::string> args{"api", "raw"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"topic_id\": 9007199254740991\n}\n");
    auto calls = service.CallsOf("call_kelm_api");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Args(), c.sent);
  }
  // CSV of the unwrapped resp_data has one header and one value, with the integer kept exact.
  auto r = Run({"api", "raw", "--method", "GET", "--path", "/v2/x", "--format", "csv"});
  EXPECT_EQ(r.out, "topic_id\n9007199254740991\n");
}

// Each case has one bad flag, or several bad flags to show which check comes first: method before
// path, query before body. Every case exits with 2.
TEST_F(Api, RawChecksItsFlagsFirst) {
  struct Case {
    std::vector<std::string> flags;
    std::string message;
  };
  const Case cases[] = {
      {{"--method", "  ", "--path", "/v2/x"}, "--method is required"},
      {{"--method", "HEAD", "--path", "/v2/x"}, "--method must be one of GET, POST, PUT, PATCH, DELETE"},
      {{"--method", "HEAD", "--path", "/v1/x"}, "--method must be one of GET, POST, PUT, PATCH, DELETE"},
      {{"--method", "GET", "--path", " "}, "--path is required"},
      {{"--method", "GET", "--path", "/v1/x"}, "--path must start with /v2/ or /v3/"},
      {{"--method", "GET", "--path", "v2/x"}, "--path must start with /v2/ or /v3/"},
      {{"--method", "GET", "--path", "/v2/x", "--query", "[]", "--body", "1"}, "--query must be a JSON object"},
      {{"--method", "GET", "--path", "/v2/x", "--body", "\"x\""}, "--body must be a JSON object"},
      {{"--method", "GET", "--path", "/v2/x", "--format", "xml"},
       "unknown format \\\"xml\\\" — choose: json, table, csv"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"api", "raw"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.err, Envelope("validation", c.message)) << c.message;
    EXPECT_EQ(r.code, 2);
  }
  // The seven lines of the blank method's envelope.
  auto r = Run({"api", "raw", "--method", " ", "--path", "/v2/x"});
  // Seven newlines is the size of an envelope without a hint, so the blank method error has no
  // hint.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 7);
  // None of the rejected raw calls sent anything to the service.
  EXPECT_TRUE(service.Calls().empty());
}

}  // namespace
}  // namespace kelm::cmd

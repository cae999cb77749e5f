// The group and user shortcuts as a user runs them, against the scripted service: the
// tool arguments they send, and what they print as a table and with --json.

#include <gtest/gtest.h>

#include "kelm-cli/test_service.hpp"

namespace kelm::shortcuts {
namespace {

using kelm::testing::ScriptedService;
using kelm::testing::ServiceTest;
using kelm::testing::TableText;

// Fixture over the scripted service; Sent isolates the tool arguments of a single run, so each
// case can be compared as a JSON string.
class ReadShortcuts : public ServiceTest {
 protected:
  // Runs the command and gives the arguments its one call of `tool` sent.
  std::string Sent(const std::string& tool, const std::vector<std::string>& args) {
    // Earlier calls are cleared, so CallsOf sees only the calls made by this run.
    service.ClearCalls();
    auto r = Run(args);
    // EXPECT rather than ASSERT lets a table loop keep running past one bad case; an empty string
    // is returned when the tool was not called.
    EXPECT_EQ(r.code, 0) << r.err;
    auto calls = service.CallsOf(tool);
    EXPECT_EQ(calls.size(), 1u);
    return calls.empty() ? "" : calls[0].Args();
  }
};

// Concatenates n copies of s and is used to build digests of a given character length; an n of
// zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(ReadShortcuts, GroupList) {
  service.Returns("get_user_groups",
                  R"({"groups":[{"group_id":158148418242,"name":"读书会"},{"group_id":"g-2","name":null},"skipped"],"total":2})");
  struct Case {
    std::vector<std::string> flags;
    const char* sent;
  };
  // Each case checks a flag default: limits 0 and -3 fall back to 10, 500 passes unchanged, an
  // empty --scope becomes "normal", and stray positional words are ignored. The arguments are
  // compared with keys in sorted order and with user_id as the string "42".
  const Case cases[] = {
      {{}, R"({"limit":10,"scope":"normal","user_id":"42"})"},
      {{"--limit", "0"}, R"({"limit":10,"scope":"normal","user_id":"42"})"},
      {{"--limit", "-3"}, R"({"limit":10,"scope":"normal","user_id":"42"})"},
      {{"--limit", "500", "--scope", "all"}, R"({"limit":500,"scope":"all","user_id":"42"})"},
      {{"--scope", ""}, R"({"limit":10,"scope":"normal","user_id":"42"})"},
      {{"extra", "words"}, R"({"limit":10,"scope":"normal","user_id":"42"})"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"group", "+list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(Sent("get_user_groups", args), c.sent);
  }
  auto r = Run({"group", "+list"});
  // The non-object entry "skipped" is dropped from the table, the numeric id prints as digits, and
  // a null name prints as <nil>.
  EXPECT_EQ(r.out, TableText({"GROUP ID", "NAME"}, {{"158148418242", "读书会"}, {"g-2", "<nil>"}}));
  EXPECT_EQ(r.err, "");
  // With --json the raw payload is printed with two-space indentation, including the entry that
  // the table skipped.
  r = Run({"group", "+list", "--json"});
  EXPECT_EQ(r.out,
            "{\n  \"groups\": [\n    {\n      \"group_id\": 158148418242,\n      \"name\": \"读书会\"\n    },\n"
            "    {\n      \"group_id\": \"g-2\",\n      \"name\": null\n    },\n    \"skipped\"\n  ],\n  \"total\": 2\n}\n");

  // The group module also finds its list under "result"; no list at all prints JSON.
  service.Returns("get_user_groups", R"({"result":{"groups":[{"group_id":"7","name":"<&>"}]}})");
  EXPECT_EQ(Run({"group", "+list"}).out, TableText({"GROUP ID", "NAME"}, {{"7", "<&>"}}));
  service.Returns("get_user_groups", R"({"message":"none <&>"})");
  // A reply with no list under either key falls back to printing the JSON.
  EXPECT_EQ(Run({"group", "+list"}).out, "{\n  \"message\": \"none <&>\"\n}\n");

  // A remote failure: a plain error with the tool's label, exit 5.
  service.Returns("get_user_groups", R"({"error":"rate limited"})");
  r = Run({"group", "+list"});
  // A remote error goes to stderr, prefixed with the tool name, with exit code 5 and nothing on
  // stdout.
  EXPECT_EQ(r.err, "error: get_user_groups: MCP tool error: rate limited\n");
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.out, "");
}

TEST_F(ReadShortcuts, GroupTopicsAndHashtags) {
  const std::string digest60 = Repeat("摘", 60);
  service.On("get_group_topics", [&](const auto&) {
    return ScriptedService::Structured(ScriptedService::Json(
        R"({"topics_brief":[{"topic_id":9007199254740991,"type":"talk","title":"A long title that is not shortened at all, not even past fifty characters","create_time":"2024-01-01"},)"
        R"({"topic_id":2,"type":"q&a","title":null,"digest":")" + digest60 + R"("},)"
        R"({"topic_id":3,"title":"","digest":"","content":"正文"}]})"));
  });
  // Without --limit the topics call defaults to 20, and end_time is sent only when --end-time is
  // given.
  EXPECT_EQ(Sent("get_group_topics", {"group", "+topics", "--group-id", "12345"}), R"({"group_id":"12345","limit":20})");
  EXPECT_EQ(Sent("get_group_topics", {"group", "+topics", "--group-id", "g", "--limit", "30", "--end-time", "2024-01-01T00:00:00.000+0800"}),
            R"({"end_time":"2024-01-01T00:00:00.000+0800","group_id":"g","limit":30})");
  auto r = Run({"group", "+topics", "--group-id", "12345"});
  // The title is kept whole even past 50 characters, and the 60-character digest is cut to 50 plus
  // an ellipsis. When both title and digest are empty the content is used, and a missing type or
  // create_time prints as empty.
  EXPECT_EQ(r.out, TableText({"TOPIC ID", "TYPE", "TITLE / DIGEST", "CREATED AT"},
                             {{"9007199254740991", "talk",
                               "A long title that is not shortened at all, not even past fifty characters", "2024-01-01"},
                              {"2", "q&a", Repeat("摘", 50) + "…", ""},
                              {"3", "", "正文", ""}}));

  // "topics" wins even when it is empty, so the non-empty "topics_brief" is never reached.
  service.Returns("get_group_topics", R"({"topics":[],"topics_brief":[{"topic_id":1}]})");
  r = Run({"group", "+topics", "--group-id", "1"});
  EXPECT_EQ(r.out, TableText({"TOPIC ID", "TYPE", "TITLE / DIGEST", "CREATED AT"}, {}));

  service.Returns("get_group_hashtags",
                  R"({"hashtags":[{"hashtag_id":"h1","title":"#读书","topics_count":12},{"hashtag_id":"h2","title":"x"},)"
                  R"({"hashtag_id":"h3","title":"y","topics_count":null}]})");
  EXPECT_EQ(Sent("get_group_hashtags", {"group", "+hashtags", "--group-id", "12345"}), R"({"group_id":"12345"})");
  r = Run({"group", "+hashtags", "--group-id", "12345"});
  // A missing topics_count prints as an empty cell, while a null one prints as <nil>.
  EXPECT_EQ(r.out, TableText({"HASHTAG ID", "TITLE", "TOPIC COUNT"},
                             {{"h1", "#读书", "12"}, {"h2", "x", ""}, {"h3", "y", "<nil>"}}));
  r = Run({"group", "+hashtags", "--group-id", "12345", "--json"});
  // Only the prefix is checked: rfind at position 0 works as a starts-with test.
  EXPECT_EQ(r.out.rfind("{\n  \"hashtags\": [\n", 0), 0u) << r.out;
}

TEST_F(ReadShortcuts, UserInfoAndFootprints) {
  service.Returns("get_self_info", R"({"user":{"user_id":158148418242,"name":"A & B"}})");
  EXPECT_EQ(Sent("get_self_info", {"user", "+info"}), "{}");
  // Both runs expect the same text, with object keys printed in sorted order (name before
  // user_id).
  const std::string info = "{\n  \"user\": {\n    \"name\": \"A & B\",\n    \"user_id\": 158148418242\n  }\n}\n";
  EXPECT_EQ(Run({"user", "+info"}).out, info);
  EXPECT_EQ(Run({"user", "+info", "--json"}).out, info);

  service.Returns("get_user_footprints",
                  R"({"topics":[{"topic_id":11,"type":"talk","digest":")" + Repeat("足", 45) +
                      R"(","group":{"name":"读书会"},"create_time":"t"},{"topic_id":12,"title":"T","group":"g"}]})");
  EXPECT_EQ(Sent("get_user_footprints", {"user", "+footprints"}), R"({"limit":20,"user_id":"42"})");
  EXPECT_EQ(Sent("get_user_footprints", {"user", "+footprints", "--limit", "5", "--end-time", "c"}),
            R"({"end_time":"c","limit":5,"user_id":"42"})");
  // The 45-character digest is cut to 40 plus an ellipsis, and a group given as a plain string
  // rather than an object prints as an empty GROUP cell.
  EXPECT_EQ(Run({"user", "+footprints"}).out,
            TableText({"TOPIC ID", "TYPE", "TITLE / DIGEST", "GROUP", "CREATED AT"},
                      {{"11", "talk", Repeat("足", 40) + "…", "读书会", "t"}, {"12", "", "T", "", ""}}));
  // The user module does not look under "result".
  service.Returns("get_user_footprints", R"({"result":{"topics":[]}})");
  EXPECT_EQ(Run({"user", "+footprints"}).out, "{\n  \"result\": {\n    \"topics\": []\n  }\n}\n");
}

TEST_F(ReadShortcuts, UserNps) {
  service.Returns("call_kelm_api", R"({"result":{"body":{"succeeded":true}}})");
  auto r = Run({"user", "+nps", "--score", "9", "--suggestion", "希望增加更多互动功能"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"result\": {\n    \"body\": {\n      \"succeeded\": true\n    }\n  }\n}\n");
  auto calls = service.CallsOf("call_kelm_api");
  ASSERT_EQ(calls.size(), 1u);
  // The score and suggestion are wrapped in body.req_data together with a fixed source field and
  // posted to /v2/nps.
  EXPECT_EQ(calls[0].Args(),
            R"({"body":{"req_data":{"score":9,"source":"ai_tool","suggestion":"希望增加更多互动功能"}},"method":"POST","path":"/v2/nps"})");

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Invalid input exits with code 2 and a JSON error whose message names the flag: a score outside
  // 1 to 10, a missing score, or a missing suggestion.
  for (const Case& c : {Case{{"user", "+nps", "--score", "11", "--suggestion", "x"}, "--score must be between 1 and 10"},
                        Case{{"user", "+nps", "--score", "0", "--suggestion", "x"}, "--score must be between 1 and 10"},
                        Case{{"user", "+nps", "--suggestion", "x"}, "--score must be between 1 and 10"},
                        Case{{"user", "+nps", "--score", "5"}, "--suggestion is required"}}) {
    r = Run(c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_NE(r.err.find("\"message\": \"" + c.message + "\""), std::string::npos) << r.err;
  }
  // The count is still one, so none of the rejected runs reached the service.
  EXPECT_EQ(service.CallsOf("call_kelm_api").size(), 1u);
}

}  // namespace
}  // namespace kelm::shortcuts

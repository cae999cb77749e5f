#include "kelm-cli/cmd/root.hpp"

namespace kelm::cmd {

namespace {

const char* kFormatHelp = "Output format: json | table | csv";

std::string call_long_help() {
  struct Tool {
    const char* name;
    const char* params;  // compact JSON, keys in this order; empty when none
  };
  struct Section {
    const char* title;
    std::vector<Tool> tools;
  };
  const Section sections[] = {
      {"User",
       {{"get_self_info", ""},
        {"get_user_groups", R"({"user_id":"123","limit":10})"},
        {"get_user_notes", R"({"user_id":"123","limit":20})"},
        {"get_user_footprints", R"({"user_id":"123","limit":20})"}}},
      {"Groups",
       {{"search_groups", R"({"keyword":"关键词"})"},
        {"get_group_topics", R"({"group_id":"12345","limit":20})"},
        {"get_group_hashtags", R"({"group_id":"12345"})"},
        {"search_group_members", R"({"group_id":"12345","keyword":"张三"})"}}},
      {"Topics",
       {{"get_topic_info", R"({"topic_id":"123"})"},
        {"search_topics", R"({"group_id":"12345","query":"关键词"})"},
        {"create_topic", R"({"group_id":"12345","title":"Hello","content":"World"})"},
        {"set_topic_digested", R"({"topic_id":"123","digested":true})"},
        {"set_topic_tags", R"({"topic_id":"123","titles":["标签1","标签2"]})"},
        {"get_topic_comments", R"({"topic_id":"123","limit":30})"},
        {"create_topic_comment", R"({"topic_id":"123","text":"评论内容"})"},
        {"create_topic_answer", R"({"topic_id":"123","text":"回答内容"})"},
        {"get_self_question_topics", R"({"topic_filter":"unanswered"})"},
        {"get_self_answer_topics", R"({"topic_filter":"unanswered"})"}}},
      {"Hashtags", {{"get_hashtag_topics", R"({"hashtag_id":"123","limit":20})"}}},
      {"Notes", {{"create_note", R"({"text":"笔记内容"})"}}},
  };
  auto line = [](const Tool& t) {
    std::string l = std::string("  kelm-cli api call ") + t.name;
    if (*t.params != '\0') l += std::string(" --params '") + t.params + "'";
    return l;
  };
  std::string s =
      "Invoke a kelm MCP tool by name.\n\nParameters are passed as a JSON object via --params:\n\n"
      "  kelm-cli api call get_self_info\n" +
      line({"get_group_topics", R"({"group_id":"12345","limit":10})"}) +
      "\n  kelm-cli api call create_topic \\\n      --params '" +
      R"({"group_id":"12345","title":"Hello","content":"World"})" + "'\n\nAvailable tools:\n\n";
  bool first_section = true;
  for (const auto& sec : sections) {
    if (!first_section) s += "\n\n";
    first_section = false;
    s += std::string("  # ") + sec.title;
    for (const auto& t : sec.tools) s += "\n" + line(t);
  }
  s += "\n\nOutput formats: json (default), table, csv";
  return s;
}

}  // namespace

Command newCmdAPI(cmdutil::Factory&) {
  Command api;
  api.use = "api <subcommand>";
  api.short_help = "Call kelm MCP tools directly";
  api.long_help =
      "Directly call kelm MCP tools.\n\n  kelm-cli api list\n  kelm-cli api call get_self_info\n"
      "  kelm-cli api call get_group_topics --params '{\"group_id\":\"12345\",\"limit\":10}'\n"
      "  kelm-cli api raw --method GET --path /v3/users/self\n"
      "  kelm-cli api raw --method POST --path /v2/groups/123/topics --body '{\"title\":\"Hello\"}'";

  Command list;
  list.use = "list";
  list.short_help = "List all available MCP tools";
  list.run = notBuilt("api list");

  Command call;
  call.use = "call <method>";
  call.short_help = "Invoke a single MCP tool";
  call.long_help = call_long_help();
  call.args = ArgRule::ExactlyOne;
  call.flags = {
      {"params", FlagType::String, "{}", "Tool parameters as a JSON object"},
      {"format", FlagType::String, "json", kFormatHelp},
  };
  call.run = notBuilt("api call");

  Command raw;
  raw.use = "raw --method METHOD --path PATH";
  raw.short_help = "Call the raw kelm HTTP API";
  raw.long_help =
      "Call the call_kelm_api MCP tool with explicit HTTP-style flags.\n\nExamples:\n"
      "  kelm-cli api raw --method GET --path /v3/users/self\n"
      "  kelm-cli api raw --method POST --path /v2/groups/123/topics --body '{\"title\":\"Hello\",\"content\":\"World\"}'\n"
      "  kelm-cli api raw --method POST --path /v2/topics/<topic_id>/likes --body '{\"emoji_key\":\"[强]\"}'\n\n"
      "Output formats: json (default), table, csv";
  raw.flags = {
      {"method", FlagType::String, "", "HTTP method: GET | POST | PUT | PATCH | DELETE", true},
      {"path", FlagType::String, "", "API path beginning with /v2/ or /v3/", true},
      {"query", FlagType::String, "{}", "Query parameters as a JSON object"},
      {"body", FlagType::String, "{}", "Request body as a JSON object"},
      {"format", FlagType::String, "json", kFormatHelp},
  };
  raw.run = notBuilt("api raw");

  api.children = {list, call, raw};
  return api;
}

}  // namespace kelm::cmd

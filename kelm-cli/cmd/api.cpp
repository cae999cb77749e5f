/*
 * Builds the api command with its list, call and raw subcommands, and implements the runners
 * behind them. Each runner checks all of its flags before it asks the factory for a client, so bad
 * input fails with a validation error and nothing is sent. call passes the parsed --params object
 * to the named tool. raw builds the method, path, query and body arguments for the call_kelm_api
 * tool, with the body placed under req_data. Replies from call_kelm_api are reduced to result.body
 * or its resp_data. printResult then writes pretty JSON, or a single table or CSV row of top-level
 * keys, and falls back to JSON when the value is not an object.
 */
#include "kelm-cli/cmd/api.hpp"

#include <algorithm>

#include "json/reader.hpp"
#include "kelm-cli/cmd/root.hpp"
#include "kelm-cli/internal/output/utf8.hpp"

namespace kelm::cmd {

namespace j = tarmel::json;

namespace {

// Shared by the --format flag of both call and raw, so the two help lines stay the same.
const char* kFormatHelp = "Output format: json | table | csv";

// Builds the help text of api call: three fixed examples, then each section as "  # Title"
// followed by one example line per tool. Sections are separated by a blank line and appear in the
// order of the table below.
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
  // Turns one tool into an example line. For example, {"get_self_info", ""} becomes "  kelm-cli
  // api call get_self_info", and a tool with params gets " --params '...'" with the JSON in single
  // quotes so a shell passes it as one argument.
  auto line = [](const Tool& t) {
    std::string l = std::string("  kelm-cli api call ") + t.name;
    // An empty params string marks a tool that takes no parameters, so its line ends at the tool
    // name.
    if (*t.params != '\0') l += std::string(" --params '") + t.params + "'";
    return l;
  };
  std::string s =
      "Invoke a kelm MCP tool by name.\n\nParameters are passed as a JSON object via --params:\n\n"
      "  kelm-cli api call get_self_info\n" +
      line({"get_group_topics", R"({"group_id":"12345","limit":10})"}) +
      "\n  kelm-cli api call create_topic \\\n      --params '" +
      R"({"group_id":"12345","title":"Hello","content":"World"})" + "'\n\nAvailable tools:\n\n";
  // The flag puts "\n\n" only between sections, so the first title follows "Available tools:\n\n"
  // directly.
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

Command newCmdAPI(cmdutil::Factory& f) {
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
  // The run lambdas capture a pointer to f, not a copy, so the factory must outlive the returned
  // command tree.
  cmdutil::Factory* factory = &f;
  list.run = [factory](const Invocation&) { return runAPIList(*factory); };

  Command call;
  call.use = "call <method>";
  call.short_help = "Invoke a single MCP tool";
  call.long_help = call_long_help();
  // This rule is what makes inv.args.at(0) in the run lambda refer to the tool name.
  call.args = ArgRule::ExactlyOne;
  // The defaults "{}" and "json" are the same as the callOptions defaults, so an omitted flag
  // behaves like a default-built option set.
  call.flags = {
      {"params", FlagType::String, "{}", "Tool parameters as a JSON object"},
      {"format", FlagType::String, "json", kFormatHelp},
  };
  call.run = [factory](const Invocation& inv) {
    return runAPICall(*factory, inv.args.at(0), callOptions{inv.String("params"), inv.String("format")});
  };

  Command raw;
  raw.use = "raw --method METHOD --path PATH";
  raw.short_help = "Call the raw kelm HTTP API";
  raw.long_help =
      "Call the call_kelm_api MCP tool with explicit HTTP-style flags.\n\nExamples:\n"
      "  kelm-cli api raw --method GET --path /v3/users/self\n"
      "  kelm-cli api raw --method POST --path /v2/groups/123/topics --body '{\"title\":\"Hello\",\"content\":\"World\"}'\n"
      "  kelm-cli api raw --method POST --path /v2/topics/<topic_id>/likes --body '{\"emoji_key\":\"[强]\"}'\n\n"
      "Output formats: json (default), table, csv";
  // Both method and path are still checked by the runner after trimming, so a value of "  " is
  // reported as required.
  raw.flags = {
      {"method", FlagType::String, "", "HTTP method: GET | POST | PUT | PATCH | DELETE", true},
      {"path", FlagType::String, "", "API path beginning with /v2/ or /v3/", true},
      {"query", FlagType::String, "{}", "Query parameters as a JSON object"},
      {"body", FlagType::String, "{}", "Request body as a JSON object"},
      {"format", FlagType::String, "json", kFormatHelp},
  };
  raw.run = [factory](const Invocation& inv) {
    return runAPIRaw(*factory, rawOptions{inv.String("method"), inv.String("path"), inv.String("query"),
                                          inv.String("body"), inv.String("format")});
  };

  api.children = {list, call, raw};
  return api;
}

// Trims, then upper-cases, then checks for blank, then matches exactly. For example, " get "
// becomes "GET" and is accepted, "Patch" becomes "PATCH", and "HEAD" is rejected. The blank check
// comes after trimming, so "  " gives the "is required" message rather than the list of allowed
// methods.
Result<std::string> normalizeHTTPMethod(std::string_view text) {
  std::string m(output::TrimSpace(text));
  // Only the ASCII letters a to z are shifted, so bytes of UTF-8 text pass through unchanged.
  for (char& ch : m)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (m.empty()) return output::ErrValidation("--method is required");
  for (const char* allowed : {"GET", "POST", "PUT", "PATCH", "DELETE"})
    if (m == allowed) return m;
  return output::ErrValidation("--method must be one of GET, POST, PUT, PATCH, DELETE");
}

// rfind(prefix, 0) can only match at position 0, so this is a prefix test on the trimmed text. For
// example, "v2/x" and "/v1/x" both fail, while " /v2/x" passes.
Status validateAPIPath(std::string_view text) {
  const std::string_view p = output::TrimSpace(text);
  if (p.empty()) return output::ErrValidation("--path is required");
  if (p.rfind("/v2/", 0) != 0 && p.rfind("/v3/", 0) != 0)
    return output::ErrValidation("--path must start with /v2/ or /v3/");
  return {};
}

// Parse failures and valid JSON that is not an object both become validation errors that name the
// flag. For example, "[1,2]", "null" and "\"x\"" give "<flag> must be a JSON object", while "{bad"
// gives "is not valid JSON: " followed by the parser's message.
Result<j::JsonValue> parseJSONObject(std::string_view flag, std::string_view text) {
  auto v = j::parse(text);
  if (!v.ok()) return output::ErrValidation(std::string(flag) + " is not valid JSON: " + v.error().display());
  if (!v->is_object()) return output::ErrValidation(std::string(flag) + " must be a JSON object");
  return std::move(*v);
}

// Keeps the text of the format error but reclassifies it as a validation error, so an unknown
// format exits the way the other bad flags do.
Result<output::Format> parseOutputFormat(std::string_view text) {
  auto f = output::ParseFormat(text);
  if (!f.ok()) return output::ErrValidation(f.error().text());
  return *f;
}

// Falls back to the whole payload unless "result" is an object holding an object "body". If it
// does, resp_data is returned only when "succeeded" is the boolean true and resp_data is an
// object. Otherwise the whole body is returned. For example, succeeded true with resp_data [1]
// gives the body, and a string body gives the payload untouched.
j::JsonValue unwrapAPIResponse(const j::JsonValue& payload) {
  const j::JsonValue* result = payload.find("result");
  if (result == nullptr || !result->is_object()) return payload;
  const j::JsonValue* body = result->find("body");
  if (body == nullptr || !body->is_object()) return payload;
  const j::JsonValue* succeeded = body->find("succeeded");
  const j::JsonValue* data = body->find("resp_data");
  if (succeeded != nullptr && succeeded->is_bool() && succeeded->as_bool() && data != nullptr && data->is_object())
    return *data;
  return *body;
}

// Leaves the body unchanged when it is not an object, has no keys, or already has req_data. So {}
// is sent as {}, and {"req_data":{...},"b":2} is left as it is, while {"text":"a"} becomes
// {"req_data":{"text":"a"}}.
j::JsonValue wrapReqData(const j::JsonValue& body) {
  if (!body.is_object() || body.as_object().empty() || body.find("req_data") != nullptr) return body;
  j::JsonObject wrapped;
  wrapped.set("req_data", body);
  return j::JsonValue(std::move(wrapped));
}

// Appends to the vectors without clearing them, and produces one row only, so callers pass empty
// vectors. Nested values are flattened to their GeneralText form rather than expanded into more
// columns. A non-object returns false and appends nothing.
bool flattenToTable(const j::JsonValue& value, std::vector<std::string>& headers,
                    std::vector<std::vector<std::string>>& rows) {
  if (!value.is_object()) return false;
  std::vector<std::string> row;
  for (const auto& m : value.as_object()) {  // members are kept in byte order of their keys
    headers.push_back(m.key.str());
    row.push_back(client::GeneralText(m.value));
  }
  rows.push_back(std::move(row));
  return true;
}

Status printResult(cmdutil::Factory& f, output::Format format, const j::JsonValue& result) {
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  // When the format is JSON, the || skips flattenToTable entirely. Table and CSV output also land
  // here when the result is not an object, so they print JSON instead.
  if (format == output::Format::JSON || !flattenToTable(result, headers, rows)) {
    std::string text;
    j::write_pretty(text, result, 0, j::WriteOptions{.escape_html = true, .plain_floats = true});
    text += '\n';
    if (auto st = f.IO.Out->Write(text); !st.ok()) return output::ErrInternal(Error::Wrap("marshal result", st.error()));
    return {};
  }
  // Only the JSON and CSV branches report write failures; the table branch returns success
  // unconditionally.
  if (format == output::Format::Table) {
    output::PrintTable(*f.IO.Out, headers, rows);
    return {};
  }
  if (auto st = output::PrintCSV(*f.IO.Out, headers, rows); !st.ok())
    return output::ErrInternal(Error::Wrap("write csv", st.error()));
  return {};
}

// Gets a client, lists the tools, sorts them by name, and prints a three-column table. An empty
// tool list still prints the header row.
Status runAPIList(cmdutil::Factory& f) {
  auto c = f.KelmClient();
  if (!c.ok()) return c.error();
  auto tools = c->ListTools(nullptr);
  if (!tools.ok()) return output::ErrNetwork(Error::Wrap("list tools", tools.error()));
  // stable_sort keeps the service's order among tools with the same name.
  std::stable_sort(tools->begin(), tools->end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  std::vector<std::vector<std::string>> rows;
  for (const auto& t : *tools) {
    std::string params;
    // Joins parameter names with ", ". For example, group_id, limit and query give "group_id,
    // limit, query", and no parameters give "".
    for (const auto& p : t.Params) params += (params.empty() ? "" : ", ") + p;
    rows.push_back({t.Name, params, t.Description});
  }
  output::PrintTable(*f.IO.Out, {"TOOL", "PARAMS", "DESCRIPTION"}, rows);
  return {};
}

// Parses --params and --format before creating the client, so invalid input returns without
// contacting the service.
Status runAPICall(cmdutil::Factory& f, const std::string& tool, const callOptions& opts) {
  auto params = parseJSONObject("--params", opts.paramsJSON);
  if (!params.ok()) return params.error();
  auto format = parseOutputFormat(opts.format);
  if (!format.ok()) return format.error();
  auto c = f.KelmClient();
  if (!c.ok()) return c.error();
  auto payload = c->CallMCP(nullptr, tool, std::move(*params));
  if (!payload.ok()) return output::ErrNetwork(Error::Wrap("call " + tool, payload.error()));
  // Only the call_kelm_api tool gets unwrapped; any other tool's payload prints as it came, even
  // if it has the same result/body shape.
  return printResult(f, *format, tool == "call_kelm_api" ? unwrapAPIResponse(*payload) : *payload);
}

// Checks run in order: method, path, query, body, format. The first failure is returned, so
// --method HEAD with --path /v1/x reports the method error.
Status runAPIRaw(cmdutil::Factory& f, const rawOptions& opts) {
  auto method = normalizeHTTPMethod(opts.method);
  if (!method.ok()) return method.error();
  if (auto st = validateAPIPath(opts.path); !st.ok()) return st.error();
  auto query = parseJSONObject("--query", opts.queryJSON);
  if (!query.ok()) return query.error();
  auto body = parseJSONObject("--body", opts.bodyJSON);
  if (!body.ok()) return body.error();
  auto format = parseOutputFormat(opts.format);
  if (!format.ok()) return format.error();
  auto c = f.KelmClient();
  if (!c.ok()) return c.error();
  j::JsonObject args;
  args.set("method", j::JsonValue(*method));
  args.set("path", j::JsonValue(opts.path));  // as typed: only the check trims it
  args.set("query", std::move(*query));
  // wrapReqData puts a non-empty body under req_data unless it already has that key.
  args.set("body", wrapReqData(*body));
  auto payload = c->CallMCP(nullptr, "call_kelm_api", j::JsonValue(std::move(args)));
  if (!payload.ok()) return output::ErrNetwork(Error::Wrap("call call_kelm_api", payload.error()));
  // The raw reply goes through the same unwrapping as api call call_kelm_api, so both print
  // resp_data on success.
  return printResult(f, *format, unwrapAPIResponse(*payload));
}

}  // namespace kelm::cmd

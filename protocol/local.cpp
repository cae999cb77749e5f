#include "protocol/local.hpp"

#include <array>

namespace tarmel::protocol {

namespace {

using json::JsonError;
using json::JsonObject;
using json::JsonValue;
using Command = LocalBridgeBatchCommand;
using CommandResult = json::Result<Command>;

template <class R>
CommandResult as_command(json::Result<R>&& r) {
  if (!r) return r.take_error();
  return Command{Command::Kind(std::move(*r))};
}

template <class R>
CommandResult read_record_kind(const JsonObject& c, std::string_view kind) {
  return as_command(local::parse_step_params<R>(c, kind));
}

CommandResult read_perform_action(const JsonObject& c, std::string_view kind) {
  return as_command(local::parse_perform_action_step_params(c, kind));
}

CommandResult read_list_sessions(const JsonObject&, std::string_view) { return Command{Command::ListSessions{}}; }

// The top-level `sessionId` wins whenever it is there, even when it is unusable.
CommandResult read_close_session(const JsonObject& c, std::string_view) {
  const JsonValue* id = c.find("sessionId");
  if (id == nullptr) {
    const JsonValue* params = c.find("params");
    if (params != nullptr && params->is_object()) id = params->find("sessionId");
  }
  if (id == nullptr || !id->is_string() || trim_unicode_space(id->as_string()).empty())
    return JsonError("closeSession requires `sessionId` or `params.sessionId`");
  return Command{Command::CloseSession{id->as_string()}};
}

struct StepKind {
  std::string_view name;
  CommandResult (*read)(const JsonObject&, std::string_view);
};

// In the order of Command::Kind's alternatives.
constexpr StepKind kStepKinds[] = {
    {"read", &read_record_kind<read::ReadRequest>},
    {"search", &read_record_kind<SearchRequest>},
    {"downloadImages", &read_record_kind<read::DownloadImagesRequest>},
    {"captureScreenshot", &read_record_kind<read::CaptureScreenshotRequest>},
    {"getActionableElements", &read_record_kind<read::ActionCandidatesRequest>},
    {"getPageRegions", &read_record_kind<read::RegionRetrievalRequest>},
    {"performAction", &read_perform_action},
    {"scroll", &read_record_kind<read::BrowserScrollRequest>},
    {"waitForVisualChange", &read_record_kind<read::VisualChangeWaitRequest>},
    {"listSessions", &read_list_sessions},
    {"closeSession", &read_close_session},
};
constexpr std::size_t kStepKindCount = std::size(kStepKinds);
static_assert(kStepKindCount == std::variant_size_v<Command::Kind>);

const std::string& step_kinds_text() {
  static const std::string text = [] {
    std::array<std::string_view, kStepKindCount> names{};
    for (std::size_t i = 0; i < kStepKindCount; ++i) names[i] = kStepKinds[i].name;
    return json::errors::variant_list(names.data(), names.size());
  }();
  return text;
}

// The typed action kinds and the action key each moves into the flat request.
struct ActionKind {
  std::string_view kind;
  std::string_view from;  // empty: nothing is moved
  std::string_view to;
};

constexpr ActionKind kActionKinds[] = {
    {"click", "", ""},  {"check", "", ""},         {"uncheck", "", ""},        {"open", "", ""},
    {"close", "", ""},  {"fill", "text", "value"}, {"type", "text", "value"}, {"select", "option", "value"},
    {"press", "key", "key"},
};

}  // namespace

std::string_view LocalBridgeBatchCommand::type() const { return kStepKinds[kind.index()].name; }

std::string_view LocalBridgeRequest::type() const { return json::Codec<LocalBridgeRequest>::tag_of(*this); }

namespace {

using L = LocalBridgeRequest;

L::Kind local_kind(const read::ReadRequest& r) { return L::Read{r}; }
L::Kind local_kind(const SearchRequest& r) { return L::Search{r}; }
L::Kind local_kind(const read::DownloadImagesRequest& r) { return L::DownloadImages{r}; }
L::Kind local_kind(const read::CaptureScreenshotRequest& r) { return L::CaptureScreenshot{r}; }
L::Kind local_kind(const read::ActionCandidatesRequest& r) { return L::GetActionableElements{r}; }
L::Kind local_kind(const read::RegionRetrievalRequest& r) { return L::GetPageRegions{r}; }
L::Kind local_kind(const read::BrowserActionRequest& r) { return L::PerformAction{r}; }
L::Kind local_kind(const read::BrowserScrollRequest& r) { return L::Scroll{r}; }
L::Kind local_kind(const read::VisualChangeWaitRequest& r) { return L::WaitForVisualChange{r}; }
L::Kind local_kind(const Command::ListSessions&) { return L::ListSessions{}; }
L::Kind local_kind(const Command::CloseSession& c) { return L::CloseSession{c.session_id}; }

}  // namespace

LocalBridgeRequest LocalBridgeBatchCommand::to_local_request() const {
  return LocalBridgeRequest{std::visit([](const auto& payload) { return local_kind(payload); }, kind)};
}

namespace local {

json::Result<LocalBridgeBatchCommand> parse_batch_command(const JsonValue& command) {
  const JsonValue* type = command.find("type");
  if (type == nullptr || !type->is_string()) return JsonError(json::errors::missing_field("type"));
  const std::string& name = type->as_string();
  for (const auto& k : kStepKinds) {
    if (k.name == name) return k.read(command.as_object(), name);
  }
  return JsonError(json::errors::unknown_variant(name, step_kinds_text()));
}

template <class R>
json::Result<R> parse_step_params(const JsonObject& command, std::string_view kind) {
  const JsonValue* params = command.find("params");
  if (params == nullptr) return JsonError(std::string(kind) + " requires `params`");
  return json::from_value<R>(*params);
}

template json::Result<read::ReadRequest> parse_step_params(const JsonObject&, std::string_view);
template json::Result<SearchRequest> parse_step_params(const JsonObject&, std::string_view);
template json::Result<read::DownloadImagesRequest> parse_step_params(const JsonObject&, std::string_view);
template json::Result<read::CaptureScreenshotRequest> parse_step_params(const JsonObject&, std::string_view);
template json::Result<read::ActionCandidatesRequest> parse_step_params(const JsonObject&, std::string_view);
template json::Result<read::RegionRetrievalRequest> parse_step_params(const JsonObject&, std::string_view);
template json::Result<read::BrowserScrollRequest> parse_step_params(const JsonObject&, std::string_view);
template json::Result<read::VisualChangeWaitRequest> parse_step_params(const JsonObject&, std::string_view);

json::Result<read::BrowserActionRequest> parse_perform_action_step_params(const JsonObject& command,
                                                                          std::string_view kind) {
  const JsonValue* params = command.find("params");
  if (params == nullptr) return JsonError(std::string(kind) + " requires `params`");
  if (!params->is_object()) return JsonError(std::string(kind) + " `params` must be an object");
  JsonObject p = params->as_object();
  const JsonValue* found = p.find("action");
  if (found == nullptr) return json::from_value<read::BrowserActionRequest>(JsonValue(std::move(p)));

  JsonValue action = *found;
  p.erase("action");
  if (p.find("value") != nullptr || p.find("key") != nullptr)
    return JsonError("performAction params must use either typed `action` or flat `value`/`key`, not both");
  if (!action.is_object()) return JsonError("performAction `action` must be an object");
  const JsonValue* action_kind = action.find("kind");
  if (action_kind == nullptr || !action_kind->is_string())
    return JsonError("performAction `action.kind` must be a string");
  const std::string& name = action_kind->as_string();
  const ActionKind* k = nullptr;
  for (const auto& a : kActionKinds) {
    if (a.kind == name) k = &a;
  }
  if (k == nullptr) return JsonError("unsupported performAction `action.kind`: " + name);
  if (!k->from.empty()) {
    const JsonValue* moved = action.find(k->from);
    const std::string what = "performAction `" + name + "` requires ";
    if (moved == nullptr) return JsonError(what + "`action." + std::string(k->from) + "`");
    if (!moved->is_string()) return JsonError(what + "string `action." + std::string(k->from) + "`");
    p.set(std::string(k->to), *moved);
  }
  return json::from_value<read::BrowserActionRequest>(JsonValue(std::move(p)));
}

void set_command_members(JsonObject& o, const LocalBridgeBatchCommand& c) {
  o.set("type", JsonValue(c.type()));
  std::visit(
      [&](const auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, LocalBridgeBatchCommand::CloseSession>)
          o.set("sessionId", JsonValue(payload.session_id));
        else if constexpr (!std::is_same_v<P, LocalBridgeBatchCommand::ListSessions>)
          o.set("params", json::to_value(payload));
      },
      c.kind);
}

}  // namespace local

}  // namespace tarmel::protocol

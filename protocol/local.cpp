/*
 * Reads and writes the steps of a local bridge batch. parse_batch_command looks up the step's
 * `type` in a table built from the local request kinds, in the order of Command::Kind's
 * alternatives, and hands the object to that kind's reader. Most readers decode `params` into the
 * request record, closeSession takes a session id, and listSessions takes nothing. performAction
 * also accepts a typed `action` object, which is flattened into the flat request.
 * set_command_members writes a command back in the shape the readers take.
 */
#include "protocol/local.hpp"

#include <array>
#include <iterator>
#include <type_traits>

namespace tarmel::protocol {

namespace {

using json::JsonError;
using json::JsonObject;
using json::JsonValue;
using Command = LocalBridgeBatchCommand;
using CommandResult = json::Result<Command>;

// Passes a reader error through unchanged; otherwise moves the record into the matching Kind
// alternative.
template <class R>
CommandResult as_command(json::Result<R>&& r) {
  if (!r) return r.take_error();
  return Command{Command::Kind(std::move(*r))};
}

template <class R>
CommandResult read_record_kind(const JsonObject& c, std::string_view kind) {
  // Picked at compile time: only BrowserActionRequest uses the reader that accepts a typed
  // `action`.
  if constexpr (std::is_same_v<R, read::BrowserActionRequest>)
    return as_command(local::parse_perform_action_step_params(c, kind));
  else
    return as_command(local::parse_step_params<R>(c, kind));
}

CommandResult read_list_sessions(const JsonObject&, std::string_view) { return Command{Command::ListSessions{}}; }

// The top-level `sessionId` wins whenever it is there, even when it is unusable.
CommandResult read_close_session(const JsonObject& c, std::string_view) {
  const JsonValue* id = c.find("sessionId");
  if (id == nullptr) {
    const JsonValue* params = c.find("params");
    if (params != nullptr && params->is_object()) id = params->find("sessionId");
  }
  // A blank id, after trimming Unicode spaces, is refused; an accepted id is stored untrimmed.
  if (id == nullptr || !id->is_string() || trim_unicode_space(id->as_string()).empty())
    return JsonError("closeSession requires `sessionId` or `params.sessionId`");
  return Command{Command::CloseSession{id->as_string()}};
}

struct StepKind {
  std::string_view name;
  CommandResult (*read)(const JsonObject&, std::string_view);
};

// In the order of Command::Kind's alternatives.
constexpr StepKind kStepKinds[] = {TARMEL_LOCAL_REQUEST_KINDS(TARMEL_LK_STEP_READER)};
constexpr std::size_t kStepKindCount = std::size(kStepKinds);
// Keeps the table and the variant the same size, so that kind.index() in type() always lands
// inside kStepKinds.
static_assert(kStepKindCount == std::variant_size_v<Command::Kind>);

const std::string& step_kinds_text() {
  // The list of step names for the unknown-variant error is built once, on first use.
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

// For example, {"kind":"fill","text":"hi"} adds "value":"hi" to the flat params, and press moves
// `key` to `key`; click, check, uncheck, open and close move nothing.
constexpr ActionKind kActionKinds[] = {
    {"click", "", ""},  {"check", "", ""},         {"uncheck", "", ""},        {"open", "", ""},
    {"close", "", ""},  {"fill", "text", "value"}, {"type", "text", "value"}, {"select", "option", "value"},
    {"press", "key", "key"},
};

}  // namespace

// Valid only because kStepKinds follows the order of Kind's alternatives.
std::string_view LocalBridgeBatchCommand::type() const { return kStepKinds[kind.index()].name; }

std::string_view LocalBridgeRequest::type() const { return json::Codec<LocalBridgeRequest>::tag_of(*this); }

bool LocalBridgeRequest::quick() const { return facts().quick(); }

namespace {

TARMEL_LOCAL_REQUEST_KINDS(TARMEL_LK_STEP_LOCAL_KIND)

}  // namespace

LocalBridgeRequest LocalBridgeBatchCommand::to_local_request() const {
  return LocalBridgeRequest{std::visit([](const auto& payload) { return local_kind(payload); }, kind)};
}

namespace local {

json::Result<LocalBridgeBatchCommand> parse_batch_command(const JsonValue& command) {
  const JsonValue* type = command.find("type");
  // A missing `type` and a non-string `type` give the same missing-field error.
  if (type == nullptr || !type->is_string()) return JsonError(json::errors::missing_field("type"));
  const std::string& name = type->as_string();
  for (const auto& k : kStepKinds) {
    // Tags are compared exactly, so case matters; the first matching entry reads the whole command
    // object.
    if (k.name == name) return k.read(command.as_object(), name);
  }
  return JsonError(json::errors::unknown_variant(name, step_kinds_text()));
}

template <class R>
json::Result<R> parse_step_params(const JsonObject& command, std::string_view kind) {
  const JsonValue* params = command.find("params");
  // Only the presence of `params` is checked here; its type is left to the record's reader.
  if (params == nullptr) return JsonError(std::string(kind) + " requires `params`");
  return json::from_value<R>(*params);
}

TARMEL_LOCAL_REQUEST_KINDS(TARMEL_LK_STEP_PARAMS_INSTANCE)

json::Result<read::BrowserActionRequest> parse_perform_action_step_params(const JsonObject& command,
                                                                          std::string_view kind) {
  const JsonValue* params = command.find("params");
  if (params == nullptr) return JsonError(std::string(kind) + " requires `params`");
  if (!params->is_object()) return JsonError(std::string(kind) + " `params` must be an object");
  JsonObject p = params->as_object();
  const JsonValue* found = p.find("action");
  // Without `action`, the params are read as a flat request, unchanged.
  if (found == nullptr) return json::from_value<read::BrowserActionRequest>(JsonValue(std::move(p)));

  JsonValue action = *found;
  // `action` is removed first, so the check below sees only flat keys; a flat `value` or `key`
  // beside a typed action is refused.
  p.erase("action");
  if (p.find("value") != nullptr || p.find("key") != nullptr)
    return JsonError("performAction params must use either typed `action` or flat `value`/`key`, not both");
  if (!action.is_object()) return JsonError("performAction `action` must be an object");
  const JsonValue* action_kind = action.find("kind");
  if (action_kind == nullptr || !action_kind->is_string())
    return JsonError("performAction `action.kind` must be a string");
  const std::string& name = action_kind->as_string();
  const ActionKind* k = nullptr;
  // Kinds in the table are distinct, so at most one entry matches.
  for (const auto& a : kActionKinds) {
    if (a.kind == name) k = &a;
  }
  if (k == nullptr) return JsonError("unsupported performAction `action.kind`: " + name);
  if (!k->from.empty()) {
    const JsonValue* moved = action.find(k->from);
    const std::string what = "performAction `" + name + "` requires ";
    if (moved == nullptr) return JsonError(what + "`action." + std::string(k->from) + "`");
    if (!moved->is_string()) return JsonError(what + "string `action." + std::string(k->from) + "`");
    // Only the moved string reaches the request: `action.kind` and any other action member are not
    // copied, so a click yields the flat params alone.
    p.set(std::string(k->to), *moved);
  }
  return json::from_value<read::BrowserActionRequest>(JsonValue(std::move(p)));
}

void set_command_members(JsonObject& o, const LocalBridgeBatchCommand& c) {
  o.set("type", JsonValue(c.type()));
  std::visit(
      [&](const auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        // CloseSession is written with a top-level `sessionId`, the key the reader looks at first,
        // and ListSessions gets only its `type`.
        if constexpr (std::is_same_v<P, LocalBridgeBatchCommand::CloseSession>)
          o.set("sessionId", JsonValue(payload.session_id));
        else if constexpr (!std::is_same_v<P, LocalBridgeBatchCommand::ListSessions>)
          o.set("params", json::to_value(payload));
      },
      c.kind);
}

}  // namespace local

}  // namespace tarmel::protocol

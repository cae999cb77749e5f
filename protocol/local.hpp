#pragma once

// The messages of the local socket between a client and the bridge host, and the
// batch request with its results.

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "protocol/error.hpp"
#include "protocol/local_kinds.hpp"
#include "protocol/read/actions_download.hpp"
#include "protocol/read/requests.hpp"
#include "protocol/search.hpp"

namespace tarmel::protocol {

// ---------------------------------------------------------------- batch requests

struct LocalBridgeRequest;

// The command of one batch step: one of the eleven kinds a step may be of, named by
// the step's `type`.
struct LocalBridgeBatchCommand {
  struct ListSessions {
    friend bool operator==(const ListSessions&, const ListSessions&) = default;
  };
  struct CloseSession {
    std::string session_id;  // as given, untrimmed
    friend bool operator==(const CloseSession&, const CloseSession&) = default;
  };
  // The kinds a step may be of, in the order of the local request kinds.
  using Kind = detail::variant_of<void TARMEL_LOCAL_REQUEST_KINDS(TARMEL_LK_STEP_ALTERNATIVE)>::type;
  Kind kind;

  // "read", "performAction", "closeSession", ...
  std::string_view type() const;

  // The local request of the same kind with a copy of the record (closeSession: of
  // the id), every member as it is, set or unset.
  LocalBridgeRequest to_local_request() const;

  friend bool operator==(const LocalBridgeBatchCommand&, const LocalBridgeBatchCommand&) = default;
};

// One step: an optional name and a command, whose keys stand beside `id` in one
// JSON object. A typed performAction step is kept (and written) in the flat form.
struct LocalBridgeBatchStep {
  std::optional<std::string> id;
  LocalBridgeBatchCommand command;

  friend bool operator==(const LocalBridgeBatchStep&, const LocalBridgeBatchStep&) = default;
};

// The payload of a local request of kind batch. No key is required, so an empty
// object or array is a batch without steps (which the bridge host refuses).
struct LocalBridgeBatchRequest {
  // Unset: the bridge host uses 120000.
  std::optional<std::uint64_t> timeout_ms;
  // Unset: the bridge host stops at the first failed step.
  std::optional<bool> stop_on_error;
  std::vector<LocalBridgeBatchStep> steps;

  friend bool operator==(const LocalBridgeBatchRequest&, const LocalBridgeBatchRequest&) = default;
};

namespace local {

// Reads a step's command from its keys without `id` (C): `type` picks the kind,
// whose request is read from `params` (closeSession: `sessionId` or
// `params.sessionId`). Errors carry the texts users see.
json::Result<LocalBridgeBatchCommand> parse_batch_command(const json::JsonValue& command);

// The request record R of kind `kind`, read from a copy of C's `params`. One instance
// for each record a step may carry; a performAction step is read with the function
// below, which also takes its typed `action`.
template <class R>
json::Result<R> parse_step_params(const json::JsonObject& command, std::string_view kind);

// The request of a performAction step: `params` in the flat form, or with a typed
// `action` object turned into `value` / `key`.
json::Result<read::BrowserActionRequest> parse_perform_action_step_params(const json::JsonObject& command,
                                                                          std::string_view kind);

// Writes the command's members (`type`, then `params` or `sessionId`) into an open
// object, and the same as members of a value.
template <class W>
void write_command_members(W& w, const LocalBridgeBatchCommand& c, bool& first);
void set_command_members(json::JsonObject& o, const LocalBridgeBatchCommand& c);

}  // namespace local

constexpr auto json_description(json::tag<LocalBridgeBatchRequest>) {
  using json::key;
  using R = LocalBridgeBatchRequest;
  return json::record<R>("LocalBridgeBatchRequest", json::optionals_may_be_left_out,
                         key("timeoutMs", &R::timeout_ms), key("stopOnError", &R::stop_on_error),
                         key("steps", &R::steps, json::defaulted));
}

}  // namespace tarmel::protocol

namespace tarmel::json {

// A command read from any value; anything but an object with a string `type` is
// "missing field `type`".
template <>
struct Codec<protocol::LocalBridgeBatchCommand> {
  using Command = protocol::LocalBridgeBatchCommand;

  template <Source Src>
  static bool read(Src& s, Command& out) {
    JsonValue v;
    return s.take_kept(v) && read_kept(s, std::move(v), out);
  }
  // The command from kept content: read as a value (sorted, a repeated key's last
  // value kept), its error reported through the source.
  template <Source Src>
  static bool read_kept(Src& s, JsonValue&& kept, Command& out) {
    auto r = protocol::local::parse_batch_command(sorted_value(std::move(kept)));
    if (!r) return s.fail_struct(r.error().message);
    out = std::move(*r);
    return true;
  }
  template <class W>
  static void write(W& w, const Command& c) {
    w.begin_object();
    bool first = true;
    protocol::local::write_command_members(w, c, first);
    w.end_object(true);
  }
  static JsonValue to_value(const Command& c) {
    JsonObject o;
    protocol::local::set_command_members(o, c);
    return JsonValue(std::move(o));
  }
};

// A step: an object whose `id` is the step's and whose other keys form the command.
template <>
struct Codec<protocol::LocalBridgeBatchStep> {
  using Step = protocol::LocalBridgeBatchStep;

  template <Source Src>
  static bool read(Src& s, Step& out) {
    Shape sh;
    if (!s.peek(sh)) return false;
    if (sh != Shape::Object) return s.fail_type("struct LocalBridgeBatchStep");
    typename Src::ObjectFrame f;
    if (!s.begin_object(f)) return false;
    bool have_id = false;
    std::vector<JsonMember> command;
    for (;;) {
      std::string_view key;
      const int r = s.next_key(f, key);
      if (r < 0) return unwind(s, f);
      if (r == 0) break;
      if (key == "id") {
        if (have_id) {
          s.fail_struct(errors::duplicate_field("id"));
          return unwind(s, f);
        }
        have_id = true;
        if (!s.begin_member_value(f) || !Codec<std::optional<std::string>>::read(s, out.id)) return unwind(s, f);
        continue;
      }
      std::string k(key);
      JsonValue v;
      if (!s.begin_member_value(f) || !s.take_kept(v)) return unwind(s, f);
      command.push_back(JsonMember{std::move(k), std::move(v)});
    }
    if (!s.end_object(f)) return false;
    return Codec<protocol::LocalBridgeBatchCommand>::read_kept(
        s, JsonValue(JsonObject::in_document_order(std::move(command))), out.command);
  }
  template <class W>
  static void write(W& w, const Step& step) {
    w.begin_object();
    bool first = true;
    if (step.id) {
      w.key("id", first);
      first = false;
      w.string(*step.id);
    }
    protocol::local::write_command_members(w, step.command, first);
    w.end_object(true);
  }
  static JsonValue to_value(const Step& step) {
    JsonObject o;
    if (step.id) o.set("id", JsonValue(*step.id));
    protocol::local::set_command_members(o, step.command);
    return JsonValue(std::move(o));
  }

};

}  // namespace tarmel::json

namespace tarmel::protocol::local {

template <class W>
void write_command_members(W& w, const LocalBridgeBatchCommand& c, bool& first) {
  w.key("type", first);
  first = false;
  w.string(c.type());
  std::visit(
      [&](const auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, LocalBridgeBatchCommand::CloseSession>) {
          w.key("sessionId", false);
          w.string(payload.session_id);
        } else if constexpr (!std::is_same_v<P, LocalBridgeBatchCommand::ListSessions>) {
          w.key("params", false);
          json::Codec<P>::write(w, payload);
        }
      },
      c.kind);
}

}  // namespace tarmel::protocol::local

namespace tarmel::protocol {

// ---------------------------------------------------------------- local messages

// One local request, a choice of sixteen kinds named by `type` (local_kinds.hpp). The
// kinds that carry a record put it under `params`; closeSession carries `sessionId`;
// listTabs may leave its params out when read, and is always written with them.
struct LocalBridgeRequest {
  TARMEL_LOCAL_REQUEST_KINDS(TARMEL_LK_REQUEST_STRUCT)

  using Kind = detail::variant_of<void TARMEL_LOCAL_REQUEST_KINDS(TARMEL_LK_REQUEST_ALTERNATIVE)>::type;
  Kind kind;

  // "status", "read", ...
  std::string_view type() const;
  // Its kind's row of the kind table: browser command, pace, batch step, version gate.
  const LocalKindFacts& facts() const { return kLocalKindFacts[kind.index()]; }
  // Whether the host and the clients wait only their short fixed time for it.
  bool quick() const;

  friend bool operator==(const LocalBridgeRequest&, const LocalBridgeRequest&) = default;
};
static_assert(std::size(kLocalKindFacts) == std::variant_size_v<LocalBridgeRequest::Kind>);

constexpr auto json_description(json::tag<LocalBridgeRequest>) {
  return json::variant_union<LocalBridgeRequest>("LocalBridgeRequest", "type", &LocalBridgeRequest::kind
                                                     TARMEL_LOCAL_REQUEST_KINDS(TARMEL_LK_REQUEST_VARIANT));
}

// The one message a client writes on a connection, compact.
struct LocalBridgeEnvelope {
  // The token of the registry entry the client connects to.
  std::string auth_token;
  LocalBridgeRequest request;

  friend bool operator==(const LocalBridgeEnvelope&, const LocalBridgeEnvelope&) = default;
};

constexpr auto json_description(json::tag<LocalBridgeEnvelope>) {
  using E = LocalBridgeEnvelope;
  return json::record<E>("LocalBridgeEnvelope", json::key("authToken", &E::auth_token),
                         json::key("request", &E::request));
}

// The bridge host's one reply on a connection; clients read it directly from the
// text they received. Judging ok, data and error is left to the client.
struct LocalBridgeResponse {
  bool ok = false;
  std::optional<json::JsonValue> data;
  std::optional<BridgeError> error;

  friend bool operator==(const LocalBridgeResponse&, const LocalBridgeResponse&) = default;
};

constexpr auto json_description(json::tag<LocalBridgeResponse>) {
  using json::key;
  using json::null_when_unset;
  using R = LocalBridgeResponse;
  return json::record<R>("LocalBridgeResponse", key("ok", &R::ok), key("data", &R::data, null_when_unset),
                         key("error", &R::error, null_when_unset));
}

}  // namespace tarmel::protocol

namespace tarmel::protocol {

// ---------------------------------------------------------------- batch results
// The bridge host fills these; readers check kinds and required keys only and take
// any text in the text keys.

// A browser session that a batch used.
struct LocalBridgeBatchSessionSummary {
  std::string session_id;
  std::optional<std::string> label;
  std::optional<std::string> url;
  std::optional<std::string> title;

  friend bool operator==(const LocalBridgeBatchSessionSummary&, const LocalBridgeBatchSessionSummary&) = default;
};

constexpr auto json_description(json::tag<LocalBridgeBatchSessionSummary>) {
  using json::key;
  using S = LocalBridgeBatchSessionSummary;
  return json::record<S>("LocalBridgeBatchSessionSummary", json::optionals_may_be_left_out,
                         key("sessionId", &S::session_id), key("label", &S::label), key("url", &S::url),
                         key("title", &S::title));
}

// The step that failed a run.
struct LocalBridgeWorkflowFailedStep {
  std::uint32_t index = 0;
  std::optional<std::string> id;
  std::string type;
  std::optional<std::string> error_code;

  friend bool operator==(const LocalBridgeWorkflowFailedStep&, const LocalBridgeWorkflowFailedStep&) = default;
};

constexpr auto json_description(json::tag<LocalBridgeWorkflowFailedStep>) {
  using json::key;
  using F = LocalBridgeWorkflowFailedStep;
  return json::record<F>("LocalBridgeWorkflowFailedStep", json::optionals_may_be_left_out, key("index", &F::index),
                         key("id", &F::id), key("type", &F::type), key("errorCode", &F::error_code));
}

// How far a run got, where it failed, where the browser ended and what to do next.
struct LocalBridgeWorkflowSummary {
  std::string schema_version;
  std::string status;
  std::string stop_reason;
  std::uint32_t step_count = 0;
  std::uint32_t completed_step_count = 0;
  std::optional<LocalBridgeWorkflowFailedStep> failed_step;
  std::optional<LocalBridgeBatchSessionSummary> final_session;
  std::optional<std::string> final_url;
  std::optional<std::string> final_title;
  std::optional<std::string> recovery_code;
  std::optional<std::string> next_action;

  friend bool operator==(const LocalBridgeWorkflowSummary&, const LocalBridgeWorkflowSummary&) = default;
};

constexpr auto json_description(json::tag<LocalBridgeWorkflowSummary>) {
  using json::key;
  using W = LocalBridgeWorkflowSummary;
  return json::record<W>("LocalBridgeWorkflowSummary", json::optionals_may_be_left_out,
                         key("schemaVersion", &W::schema_version), key("status", &W::status),
                         key("stopReason", &W::stop_reason), key("stepCount", &W::step_count),
                         key("completedStepCount", &W::completed_step_count), key("failedStep", &W::failed_step),
                         key("finalSession", &W::final_session), key("finalUrl", &W::final_url),
                         key("finalTitle", &W::final_title), key("recoveryCode", &W::recovery_code),
                         key("nextAction", &W::next_action));
}

// The outcome of one step.
struct LocalBridgeBatchStepResult {
  std::uint32_t index = 0;
  std::optional<std::string> id;
  std::string type;
  std::string status;
  std::uint64_t started_at = 0;
  std::uint64_t ended_at = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t timeout_ms = 0;
  std::vector<std::string> summary;
  std::optional<LocalBridgeBatchSessionSummary> session;
  std::optional<json::JsonValue> data;
  std::optional<BridgeError> error;

  friend bool operator==(const LocalBridgeBatchStepResult&, const LocalBridgeBatchStepResult&) = default;
};

constexpr auto json_description(json::tag<LocalBridgeBatchStepResult>) {
  using json::key;
  using S = LocalBridgeBatchStepResult;
  return json::record<S>("LocalBridgeBatchStepResult", json::optionals_may_be_left_out, key("index", &S::index),
                         key("id", &S::id), key("type", &S::type), key("status", &S::status),
                         key("startedAt", &S::started_at), key("endedAt", &S::ended_at),
                         key("elapsedMs", &S::elapsed_ms), key("timeoutMs", &S::timeout_ms),
                         key("summary", &S::summary, json::defaulted), key("session", &S::session),
                         key("data", &S::data), key("error", &S::error));
}

// The outcome of one batch run: the data of the bridge host's reply to a batch.
struct LocalBridgeBatchResponse {
  std::string schema_version;
  std::string status;
  std::string stop_reason;
  std::uint64_t started_at = 0;
  std::uint64_t ended_at = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t timeout_ms = 0;
  bool stop_on_error = true;
  std::uint32_t step_count = 0;
  std::uint32_t completed_step_count = 0;
  std::vector<std::string> summary;
  std::optional<LocalBridgeWorkflowSummary> workflow_summary;
  std::vector<LocalBridgeBatchSessionSummary> sessions;
  std::vector<LocalBridgeBatchStepResult> steps;

  friend bool operator==(const LocalBridgeBatchResponse&, const LocalBridgeBatchResponse&) = default;
};

constexpr auto json_description(json::tag<LocalBridgeBatchResponse>) {
  using json::defaulted;
  using json::key;
  using R = LocalBridgeBatchResponse;
  return json::record<R>("LocalBridgeBatchResponse", json::optionals_may_be_left_out,
                         key("schemaVersion", &R::schema_version), key("status", &R::status),
                         key("stopReason", &R::stop_reason), key("startedAt", &R::started_at),
                         key("endedAt", &R::ended_at), key("elapsedMs", &R::elapsed_ms),
                         key("timeoutMs", &R::timeout_ms), key("stopOnError", &R::stop_on_error),
                         key("stepCount", &R::step_count), key("completedStepCount", &R::completed_step_count),
                         key("summary", &R::summary, defaulted), key("workflowSummary", &R::workflow_summary),
                         key("sessions", &R::sessions, defaulted), key("steps", &R::steps, defaulted));
}

}  // namespace tarmel::protocol

// Built once, in local_request_codec.cpp and local_codecs.cpp.
namespace tarmel::json {
TARMEL_JSON_CODEC(extern, protocol::LocalBridgeBatchRequest);
TARMEL_JSON_CODEC(extern, protocol::LocalBridgeRequest);
TARMEL_JSON_CODEC(extern, protocol::LocalBridgeEnvelope);
TARMEL_JSON_CODEC(extern, protocol::LocalBridgeResponse);
TARMEL_JSON_CODEC(extern, protocol::LocalBridgeBatchSessionSummary);
TARMEL_JSON_CODEC(extern, protocol::LocalBridgeWorkflowFailedStep);
TARMEL_JSON_CODEC(extern, protocol::LocalBridgeWorkflowSummary);
TARMEL_JSON_CODEC(extern, protocol::LocalBridgeBatchStepResult);
TARMEL_JSON_CODEC(extern, protocol::LocalBridgeBatchResponse);
}  // namespace tarmel::json

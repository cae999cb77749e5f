#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

// The sixteen local request kinds in declaration order, one row each:
//
//   K(type, Variant, payload, Payload, command, Command, "commandName", constructor, pace, batch, "gate")
//
//   type, Variant  the kind's `type` text and its variant name (also in length texts)
//   payload        none: nothing beside `type`; params: a Payload record under `params`;
//                  params_or_empty: the same, an empty record when left out;
//                  session_id: a string under `sessionId`
//   command        new_command: the host sends BrowserCommandName::Command, written
//                  "commandName" and built by BridgeCommand::constructor (listSessions
//                  has none: the host builds it itself); read_command: the host sends
//                  "commandName" (readPage) after turning the request into a read;
//                  no_command: the host answers the kind itself ("")
//   pace           how long the host and the clients wait (bridge/waits.hpp):
//                  instant: the host answers at once; quick: a short fixed time,
//                  whatever the request's own timeoutMs; timed: the request's
//                  timeoutMs and a margin; whole_batch: the batch's whole time-out
//                  and a margin (the host runs the steps under their own waits)
//   batch          step: a batch step may be of this kind
//   gate           the MCP tool named when no routed extension is 1.1.0 or newer,
//                  which the kind needs; "" for a kind every extension serves
//
// Everything that lists the kinds or a fact of theirs is made from these rows
// (LocalBridgeRequest, the batch step kinds, BrowserCommandName and its names, the
// command constructors, the host's command of each kind, LocalKindFacts), so a new
// kind is one new row. The TARMEL_LK_* macros below turn a row into each of those
// pieces; the files that hold the pieces expand the table with them.
#define TARMEL_LOCAL_REQUEST_KINDS(K)                                                                              \
  K(status, Status, none, void, no_command, None, "", none, instant, no_step, "")                                 \
  K(read, Read, params, read::ReadRequest, new_command, ReadPage, "readPage", read_page, timed, step, "")          \
  K(search, Search, params, SearchRequest, read_command, ReadPage, "readPage", none, timed, step, "")              \
  K(downloadImages, DownloadImages, params, read::DownloadImagesRequest, new_command, DownloadPageImages,           \
    "downloadPageImages", download_images, timed, step, "")                                                        \
  K(captureScreenshot, CaptureScreenshot, params, read::CaptureScreenshotRequest, new_command, CaptureScreenshot, \
    "captureScreenshot", capture_screenshot, timed, step, "web_capture_screenshot")                                \
  K(getActionableElements, GetActionableElements, params, read::ActionCandidatesRequest, new_command,              \
    GetActionableElements, "getActionableElements", get_actionable_elements, quick, step, "")                      \
  K(getPageRegions, GetPageRegions, params, read::RegionRetrievalRequest, new_command, GetPageRegions,              \
    "getPageRegions", get_page_regions, quick, step, "")                                                           \
  K(performAction, PerformAction, params, read::BrowserActionRequest, new_command, PerformAction, "performAction", \
    perform_action, timed, step, "")                                                                               \
  K(scroll, Scroll, params, read::BrowserScrollRequest, new_command, ScrollPage, "scrollPage", scroll_page, timed, \
    step, "")                                                                                                      \
  K(waitForVisualChange, WaitForVisualChange, params, read::VisualChangeWaitRequest, new_command,                  \
    WaitForVisualChange, "waitForVisualChange", wait_for_visual_change, timed, step, "")                           \
  K(listSessions, ListSessions, none, void, new_command, ListSessions, "listSessions", none, quick, step, "")      \
  K(closeSession, CloseSession, session_id, void, new_command, CloseSession, "closeSession", close_session, quick, \
    step, "")                                                                                                      \
  K(listTabs, ListTabs, params_or_empty, read::ListTabsRequest, new_command, ListTabs, "listTabs", list_tabs,      \
    quick, no_step, "web_list_tabs")                                                                               \
  K(bindTab, BindTab, params, read::BindTabRequest, new_command, BindTab, "bindTab", bind_tab, timed, no_step,     \
    "web_bind_tab")                                                                                                \
  K(unbindTab, UnbindTab, params, read::UnbindTabRequest, new_command, UnbindTab, "unbindTab", unbind_tab, quick,  \
    no_step, "web_unbind_tab")                                                                                     \
  K(batch, Batch, params, LocalBridgeBatchRequest, no_command, None, "", none, whole_batch, no_step, "")

// ---- selecting by a column
#define TARMEL_LK_IF_new_command(...) __VA_ARGS__
#define TARMEL_LK_IF_read_command(...)
#define TARMEL_LK_IF_no_command(...)
#define TARMEL_LK_IF_step(...) __VA_ARGS__
#define TARMEL_LK_IF_no_step(...)
#define TARMEL_LK_PACE_instant LocalPace::Instant
#define TARMEL_LK_PACE_quick LocalPace::Quick
#define TARMEL_LK_PACE_timed LocalPace::Timed
#define TARMEL_LK_PACE_whole_batch LocalPace::WholeBatch
#define TARMEL_LK_STEP_step true
#define TARMEL_LK_STEP_no_step false

// ---- BrowserCommandName: its enumerators, and ", name" for each
#define TARMEL_LK_COMMAND_ENUMERATOR(type, V, payload, P, command, C, name, ctor, pace, batch, gate) \
  TARMEL_LK_IF_##command(C, )
#define TARMEL_LK_COMMAND_NAME(type, V, payload, P, command, C, name, ctor, pace, batch, gate) TARMEL_LK_IF_##command(, name)

// ---- BridgeCommand's constructors, declared in the struct and defined in a .cpp
// (which defines make_command(id, name, record) beside them)
#define TARMEL_LK_CONSTRUCTOR_DECL(type, V, payload, P, command, C, name, ctor, pace, batch, gate) \
  TARMEL_LK_IF_##command(TARMEL_LK_CONSTRUCTOR_DECL_##payload(P, ctor))
#define TARMEL_LK_CONSTRUCTOR_DECL_none(P, ctor)
#define TARMEL_LK_CONSTRUCTOR_DECL_params(P, ctor) \
  static json::Result<BridgeCommand> ctor(std::string request_id, const P& request);
#define TARMEL_LK_CONSTRUCTOR_DECL_params_or_empty(P, ctor) static BridgeCommand ctor(std::string request_id);
#define TARMEL_LK_CONSTRUCTOR_DECL_session_id(P, ctor) \
  static BridgeCommand ctor(std::string request_id, std::string_view session_id);

#define TARMEL_LK_CONSTRUCTOR_DEF(type, V, payload, P, command, C, name, ctor, pace, batch, gate) \
  TARMEL_LK_IF_##command(TARMEL_LK_CONSTRUCTOR_DEF_##payload(P, C, ctor))
#define TARMEL_LK_CONSTRUCTOR_DEF_none(P, C, ctor)
#define TARMEL_LK_CONSTRUCTOR_DEF_params(P, C, ctor)                                  \
  json::Result<BridgeCommand> BridgeCommand::ctor(std::string request_id, const P& request) { \
    return make_command(std::move(request_id), BrowserCommandName::C, request);       \
  }
#define TARMEL_LK_CONSTRUCTOR_DEF_params_or_empty(P, C, ctor)                                        \
  BridgeCommand BridgeCommand::ctor(std::string request_id) {                                        \
    return BridgeCommand{Command{std::move(request_id), BrowserCommandName::C, json::JsonValue::object()}}; \
  }
#define TARMEL_LK_CONSTRUCTOR_DEF_session_id(P, C, ctor)                                                     \
  BridgeCommand BridgeCommand::ctor(std::string request_id, std::string_view session_id) {                   \
    json::JsonObject params;                                                                                 \
    params.set("sessionId", json::JsonValue(session_id));                                                    \
    return BridgeCommand{Command{std::move(request_id), BrowserCommandName::C, json::JsonValue(std::move(params))}}; \
  }

// ---- LocalBridgeRequest: a struct per kind, ", Variant" for each, its JSON variant
#define TARMEL_LK_REQUEST_STRUCT(type, V, payload, P, command, C, name, ctor, pace, batch, gate) \
  struct V {                                                                               \
    TARMEL_LK_REQUEST_MEMBER_##payload(P)                                                  \
    friend bool operator==(const V&, const V&) = default;                                  \
  };
#define TARMEL_LK_REQUEST_MEMBER_none(P)
#define TARMEL_LK_REQUEST_MEMBER_params(P) P params;
#define TARMEL_LK_REQUEST_MEMBER_params_or_empty(P) P params;
#define TARMEL_LK_REQUEST_MEMBER_session_id(P) std::string session_id;

#define TARMEL_LK_REQUEST_ALTERNATIVE(type, V, payload, P, command, C, name, ctor, pace, batch, gate) , V

#define TARMEL_LK_REQUEST_VARIANT(type, V, payload, P, command, C, name, ctor, pace, batch, gate) \
  , json::variant<LocalBridgeRequest::V>(#type, #V TARMEL_LK_REQUEST_KEY_##payload(V))
#define TARMEL_LK_REQUEST_KEY_none(V)
#define TARMEL_LK_REQUEST_KEY_params(V) , json::key("params", &LocalBridgeRequest::V::params)
#define TARMEL_LK_REQUEST_KEY_params_or_empty(V) \
  , json::key("params", &LocalBridgeRequest::V::params, json::defaulted)
#define TARMEL_LK_REQUEST_KEY_session_id(V) , json::key("sessionId", &LocalBridgeRequest::V::session_id)

// ---- LocalKindFacts: one entry per kind, in their order
#define TARMEL_LK_FACTS(type, V, payload, P, command, C, name, ctor, pace, batch, gate) \
  {#type, name, TARMEL_LK_PACE_##pace, TARMEL_LK_STEP_##batch, gate},

// ---- the host's browser command of each kind, one overload of command_of per
// request struct (in bridge/host/dispatch.cpp, which defines Built as the result:
// unset for the kinds the host answers itself)
#define TARMEL_LK_HOST_COMMAND(type, V, payload, P, command, C, name, ctor, pace, batch, gate) \
  TARMEL_LK_HOST_COMMAND_##command(V, payload, C, ctor)
#define TARMEL_LK_HOST_COMMAND_no_command(V, payload, C, ctor) \
  Built command_of(const LocalBridgeRequest::V&, std::string) { return std::nullopt; }
#define TARMEL_LK_HOST_COMMAND_read_command(V, payload, C, ctor)                   \
  Built command_of(const LocalBridgeRequest::V& r, std::string id) {               \
    return BridgeCommand::read_page(std::move(id), r.params.to_read_request());    \
  }
#define TARMEL_LK_HOST_COMMAND_new_command(V, payload, C, ctor)                                 \
  Built command_of([[maybe_unused]] const LocalBridgeRequest::V& r, std::string id) {            \
    return json::Result<BridgeCommand>(TARMEL_LK_HOST_BUILD_##payload(C, ctor));                \
  }
#define TARMEL_LK_HOST_BUILD_none(C, ctor) \
  BridgeCommand{BridgeCommand::Command{std::move(id), BrowserCommandName::C, json::JsonValue::object()}}
#define TARMEL_LK_HOST_BUILD_params(C, ctor) BridgeCommand::ctor(std::move(id), r.params)
#define TARMEL_LK_HOST_BUILD_params_or_empty(C, ctor) BridgeCommand::ctor(std::move(id))
#define TARMEL_LK_HOST_BUILD_session_id(C, ctor) BridgeCommand::ctor(std::move(id), r.session_id)

// ---- the batch step kinds: ", payload type" for each, and per step kind (in a .cpp)
// its reader entry {"type", reader}, its local request and its params reader
#define TARMEL_LK_STEP_ALTERNATIVE(type, V, payload, P, command, C, name, ctor, pace, batch, gate) \
  TARMEL_LK_IF_##batch(, TARMEL_LK_STEP_TYPE_##payload(P))
#define TARMEL_LK_STEP_TYPE_none(P) ListSessions
#define TARMEL_LK_STEP_TYPE_params(P) P
#define TARMEL_LK_STEP_TYPE_session_id(P) CloseSession

#define TARMEL_LK_STEP_READER(type, V, payload, P, command, C, name, ctor, pace, batch, gate) \
  TARMEL_LK_IF_##batch({#type, TARMEL_LK_STEP_READER_##payload(P)}, )
#define TARMEL_LK_STEP_READER_none(P) &read_list_sessions
#define TARMEL_LK_STEP_READER_params(P) &read_record_kind<P>
#define TARMEL_LK_STEP_READER_session_id(P) &read_close_session

#define TARMEL_LK_STEP_LOCAL_KIND(type, V, payload, P, command, C, name, ctor, pace, batch, gate) \
  TARMEL_LK_IF_##batch(TARMEL_LK_STEP_LOCAL_KIND_##payload(P, V))
#define TARMEL_LK_STEP_LOCAL_KIND_none(P, V) \
  LocalBridgeRequest::Kind local_kind(const LocalBridgeBatchCommand::ListSessions&) { return LocalBridgeRequest::V{}; }
#define TARMEL_LK_STEP_LOCAL_KIND_params(P, V) \
  LocalBridgeRequest::Kind local_kind(const P& r) { return LocalBridgeRequest::V{r}; }
#define TARMEL_LK_STEP_LOCAL_KIND_session_id(P, V)                                      \
  LocalBridgeRequest::Kind local_kind(const LocalBridgeBatchCommand::CloseSession& c) { \
    return LocalBridgeRequest::V{c.session_id};                                        \
  }

#define TARMEL_LK_STEP_PARAMS_INSTANCE(type, V, payload, P, command, C, name, ctor, pace, batch, gate) \
  TARMEL_LK_IF_##batch(TARMEL_LK_STEP_PARAMS_INSTANCE_##payload(P))
#define TARMEL_LK_STEP_PARAMS_INSTANCE_none(P)
#define TARMEL_LK_STEP_PARAMS_INSTANCE_params(P) \
  template json::Result<P> parse_step_params(const json::JsonObject&, std::string_view);
#define TARMEL_LK_STEP_PARAMS_INSTANCE_session_id(P)

namespace tarmel::protocol {

// How long the host and the clients wait for a kind (the pace column).
enum class LocalPace : std::uint8_t { Instant, Quick, Timed, WholeBatch };

// The facts of one kind, as its row gives them.
struct LocalKindFacts {
  std::string_view type;
  // The browser command the host sends for it; empty when the host answers it itself.
  std::string_view command;
  LocalPace pace;
  // Whether a batch step may be of this kind.
  bool step;
  // The MCP tool named by the version gate; empty when the kind is not gated.
  std::string_view gate_tool;

  constexpr bool quick() const { return pace == LocalPace::Quick; }
  constexpr bool gated() const { return !gate_tool.empty(); }
};

// In the order of LocalBridgeRequest::Kind's alternatives.
inline constexpr LocalKindFacts kLocalKindFacts[] = {TARMEL_LOCAL_REQUEST_KINDS(TARMEL_LK_FACTS)};

}  // namespace tarmel::protocol

namespace tarmel::protocol::detail {

// Drops the first type of a list generated with a leading comma: variant_of<void, A, B>
// is std::variant<A, B>.
template <class First, class... T>
struct variant_of {
  using type = std::variant<T...>;
};

}  // namespace tarmel::protocol::detail

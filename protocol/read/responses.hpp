/*
 * Describes the replies of the page read model as plain records, each paired with a
 * json_description that maps its fields, in order, to camelCase keys. That order is both the
 * written key order and the array position. Non-optional fields without json::defaulted must be
 * present when read, defaulted ones read as their default when absent, and optionals read null as
 * unset. BrowserSessionScroll nests in BrowserSessionSummary, which in turn appears in the list,
 * close and bind replies; the action replies reuse records from the included headers.
 */
#pragma once

// The page read model's replies about sessions, tabs and actions, and (through
// read_response.hpp) the visual document of one read. The extension fills every
// value; these records only carry them, and their ids refer to one another
// unresolved.
//
// Every optional key may be left off the end of the array form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "protocol/read/action_candidates.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/read/op_trace.hpp"
#include "protocol/read/read_response.hpp"

namespace tarmel::protocol::read {

// ---------------------------------------------------------------- sessions and tabs

// Keys named alike differ between these records (url, title, surface, sessionId,
// tabClosed, bound): each record states its own.

struct BrowserSessionScroll {
  // The three scroll numbers are required on read even though they default to zero here; the zero
  // only serves records built in code.
  double scroll_y = 0;
  double scroll_height = 0;
  double viewport_height = 0;
  // The string keys below are carried as text; none is checked against a set of known values in
  // this record.
  std::optional<std::string> scroller;
  std::optional<std::string> scroller_id;
  std::optional<std::string> scroller_kind;
  // The primary scroller pair is read independently of the selected scroller pair above; neither
  // is required.
  std::optional<std::string> primary_scroller_id;
  std::optional<std::string> primary_scroller_kind;
  std::optional<std::string> frame_id;
  std::optional<std::string> document_id;
  std::optional<std::string> selected_reason;
  // The remaining distances are doubles, so fractional values read as given; unlike scroll_y they
  // may be absent.
  std::optional<double> remaining_y;
  std::optional<double> remaining_x;
  // stuck and stuck_reason are independent optionals: either may come without the other.
  std::optional<bool> stuck;
  std::optional<std::string> stuck_reason;

  // Defaulted equality compares every field in order, the doubles with ==.
  friend bool operator==(const BrowserSessionScroll&, const BrowserSessionScroll&) = default;
};

// Key order here fixes both the written order and the array position; moving a key changes the
// array form.
constexpr auto json_description(json::tag<BrowserSessionScroll>) {
  using json::key;
  using R = BrowserSessionScroll;
  return json::record<R>(
      "BrowserSessionScroll", json::optionals_may_be_left_out, key("scrollY", &R::scroll_y),
      key("scrollHeight", &R::scroll_height), key("viewportHeight", &R::viewport_height),
      key("scroller", &R::scroller), key("scrollerId", &R::scroller_id), key("scrollerKind", &R::scroller_kind),
      key("primaryScrollerId", &R::primary_scroller_id), key("primaryScrollerKind", &R::primary_scroller_kind),
      key("frameId", &R::frame_id), key("documentId", &R::document_id), key("selectedReason", &R::selected_reason),
      key("remainingY", &R::remaining_y), key("remainingX", &R::remaining_x), key("stuck", &R::stuck),
      key("stuckReason", &R::stuck_reason));
}

// One read session. Its visual state is required, unlike anywhere else.
struct BrowserSessionSummary {
  std::string session_id;
  std::string label;
  // tab_id is a required u32: a negative or fractional value fails to read rather than wrapping.
  std::uint32_t tab_id = 0;
  std::string url;
  std::string title;
  // Among the non-optional keys only ownedTab is defaulted, so an absent ownedTab reads as false
  // while an absent label or url fails.
  bool owned_tab = false;
  std::optional<std::string> surface;  // any text, not only the known surfaces
  // The four time values are required u64s. This record does not derive ageMs from createdAt; each
  // is carried as read.
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::uint64_t age_ms = 0;
  std::uint64_t updated_ago_ms = 0;
  std::string source_document_version;
  // Required and non-optional, while ActionCandidatesResponse and BrowserActionResponse hold
  // VisualState as an optional.
  VisualState visual_state;
  // A plain count; the candidates themselves are not part of this record.
  std::uint32_t action_candidate_count = 0;
  bool can_continue = false;
  // scroll is required, and its own three numbers are required inside it.
  BrowserSessionScroll scroll;

  friend bool operator==(const BrowserSessionSummary&, const BrowserSessionSummary&) = default;
};

// Besides the defaulted ownedTab, only surface may be missing; every other key must be present.
constexpr auto json_description(json::tag<BrowserSessionSummary>) {
  using json::key;
  using R = BrowserSessionSummary;
  return json::record<R>(
      "BrowserSessionSummary", json::optionals_may_be_left_out, key("sessionId", &R::session_id),
      key("label", &R::label), key("tabId", &R::tab_id), key("url", &R::url), key("title", &R::title),
      key("ownedTab", &R::owned_tab, json::defaulted), key("surface", &R::surface),
      key("createdAt", &R::created_at), key("updatedAt", &R::updated_at), key("ageMs", &R::age_ms),
      key("updatedAgoMs", &R::updated_ago_ms), key("sourceDocumentVersion", &R::source_document_version),
      key("visualState", &R::visual_state), key("actionCandidateCount", &R::action_candidate_count),
      key("canContinue", &R::can_continue), key("scroll", &R::scroll));
}

// One selection event of the extension. A null details is none; any other value is
// kept as it came.
struct SelectionDebugLogEntry {
  // at is a required u64, so an event without a time fails to read.
  std::uint64_t at = 0;
  std::string event;
  std::string message;
  // url and title may be absent here, though BrowserSessionSummary requires both.
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<json::JsonValue> details;

  friend bool operator==(const SelectionDebugLogEntry&, const SelectionDebugLogEntry&) = default;
};

constexpr auto json_description(json::tag<SelectionDebugLogEntry>) {
  using json::key;
  using R = SelectionDebugLogEntry;
  return json::record<R>("SelectionDebugLogEntry", json::optionals_may_be_left_out, key("at", &R::at),
                         key("event", &R::event), key("message", &R::message), key("url", &R::url),
                         key("title", &R::title), key("details", &R::details));
}

// The extension's recent selection events, the newest last.
struct SelectionDiagnostics {
  // generated_at and count are required; count is a separate field and may differ from the size of
  // recent.
  std::uint64_t generated_at = 0;
  std::uint32_t count = 0;
  // Defaulted: an absent recent reads as an empty list, while a present null fails as a
  // non-sequence.
  std::vector<SelectionDebugLogEntry> recent;

  friend bool operator==(const SelectionDiagnostics&, const SelectionDiagnostics&) = default;
};

constexpr auto json_description(json::tag<SelectionDiagnostics>) {
  using json::key;
  using R = SelectionDiagnostics;
  return json::record<R>("SelectionDiagnostics", json::optionals_may_be_left_out,
                         key("generatedAt", &R::generated_at), key("count", &R::count),
                         key("recent", &R::recent, json::defaulted));
}

// The reply to listing the read sessions; count is carried as given.
struct BrowserSessionListResponse {
  std::uint64_t generated_at = 0;
  std::uint32_t count = 0;
  // Defaulted, so a reply with only generatedAt and count reads with an empty session list.
  std::vector<BrowserSessionSummary> sessions;
  // Optional; when unset it is left out when written.
  std::optional<SelectionDiagnostics> selection_diagnostics;

  friend bool operator==(const BrowserSessionListResponse&, const BrowserSessionListResponse&) = default;
};

constexpr auto json_description(json::tag<BrowserSessionListResponse>) {
  using json::key;
  using R = BrowserSessionListResponse;
  return json::record<R>("BrowserSessionListResponse", json::optionals_may_be_left_out,
                         key("generatedAt", &R::generated_at), key("count", &R::count),
                         key("sessions", &R::sessions, json::defaulted),
                         key("selectionDiagnostics", &R::selection_diagnostics));
}

// The reply to closing a session: closed, sessionId and tabClosed are all required, and session is
// an optional full summary.
struct CloseSessionResponse {
  bool closed = false;
  std::string session_id;
  // Unlike UnbindTabResponse, tabClosed is not defaulted here, so it must be present.
  bool tab_closed = false;
  std::optional<BrowserSessionSummary> session;

  friend bool operator==(const CloseSessionResponse&, const CloseSessionResponse&) = default;
};

constexpr auto json_description(json::tag<CloseSessionResponse>) {
  using json::key;
  using R = CloseSessionResponse;
  return json::record<R>("CloseSessionResponse", json::optionals_may_be_left_out, key("closed", &R::closed),
                         key("sessionId", &R::session_id), key("tabClosed", &R::tab_closed),
                         key("session", &R::session));
}

// One open browser tab; targetId is the stable id a tab is borrowed by.
struct BrowserTabSummary {
  // target_id and tab_id are the only keys that must be present; url, title, active and bound read
  // as empty or false when absent.
  std::string target_id;
  std::uint32_t tab_id = 0;
  std::string url;
  std::string title;
  bool active = false;
  // Optional, so a tab read without a window keeps it unset rather than zero.
  std::optional<std::uint32_t> window_id;
  bool bound = false;
  // session_id is independent of bound: the record requires neither when the other is set.
  std::optional<std::string> session_id;

  friend bool operator==(const BrowserTabSummary&, const BrowserTabSummary&) = default;
};

constexpr auto json_description(json::tag<BrowserTabSummary>) {
  using json::defaulted;
  using json::key;
  using R = BrowserTabSummary;
  return json::record<R>("BrowserTabSummary", json::optionals_may_be_left_out, key("targetId", &R::target_id),
                         key("tabId", &R::tab_id), key("url", &R::url, defaulted),
                         key("title", &R::title, defaulted), key("active", &R::active, defaulted),
                         key("windowId", &R::window_id), key("bound", &R::bound, defaulted),
                         key("sessionId", &R::session_id));
}

// The reply to listing tabs; as in the session list, count is separate from the size of tabs, and
// tabs reads as empty when absent.
struct BrowserTabListResponse {
  std::uint64_t generated_at = 0;
  std::uint32_t count = 0;
  std::vector<BrowserTabSummary> tabs;

  friend bool operator==(const BrowserTabListResponse&, const BrowserTabListResponse&) = default;
};

constexpr auto json_description(json::tag<BrowserTabListResponse>) {
  using json::key;
  using R = BrowserTabListResponse;
  return json::record<R>("BrowserTabListResponse", json::optionals_may_be_left_out,
                         key("generatedAt", &R::generated_at), key("count", &R::count),
                         key("tabs", &R::tabs, json::defaulted));
}

// The reply to borrowing a user tab; the tab is never navigated or closed.
struct BindTabResponse {
  // bound, sessionId, targetId, tabId and surface are required; surface is a required string here
  // but optional in BrowserSessionSummary.
  bool bound = false;
  std::string session_id;
  std::string target_id;
  std::uint32_t tab_id = 0;
  std::string surface;
  // url and title may be absent here, whereas BrowserTabSummary reads them as empty strings when
  // absent.
  std::optional<std::string> url;
  std::optional<std::string> title;
  // When present, this nested summary must carry all of its own required keys, visualState and
  // scroll among them.
  std::optional<BrowserSessionSummary> session;

  friend bool operator==(const BindTabResponse&, const BindTabResponse&) = default;
};

constexpr auto json_description(json::tag<BindTabResponse>) {
  using json::key;
  using R = BindTabResponse;
  return json::record<R>("BindTabResponse", json::optionals_may_be_left_out, key("bound", &R::bound),
                         key("sessionId", &R::session_id), key("targetId", &R::target_id), key("tabId", &R::tab_id),
                         key("surface", &R::surface), key("url", &R::url), key("title", &R::title),
                         key("session", &R::session));
}

// The reply to releasing a tab; only tabClosed may be missing, and it then reads as false.
struct UnbindTabResponse {
  bool unbound = false;
  std::string session_id;
  bool tab_closed = false;

  friend bool operator==(const UnbindTabResponse&, const UnbindTabResponse&) = default;
};

constexpr auto json_description(json::tag<UnbindTabResponse>) {
  using json::key;
  using R = UnbindTabResponse;
  return json::record<R>("UnbindTabResponse", json::optionals_may_be_left_out, key("unbound", &R::unbound),
                         key("sessionId", &R::session_id), key("tabClosed", &R::tab_closed, json::defaulted));
}

// ---------------------------------------------------------------- action replies

// Why an action failed. The operation trace's failure has no message: another record.
struct BrowserActionFailure {
  // All four are required strings; the record has no optional key, so its
  // optionals_may_be_left_out has nothing to act on.
  std::string code;
  std::string classification;
  std::string message;
  std::string next_action;

  friend bool operator==(const BrowserActionFailure&, const BrowserActionFailure&) = default;
};

constexpr auto json_description(json::tag<BrowserActionFailure>) {
  using json::key;
  using R = BrowserActionFailure;
  return json::record<R>("BrowserActionFailure", json::optionals_may_be_left_out, key("code", &R::code),
                         key("classification", &R::classification), key("message", &R::message),
                         key("nextAction", &R::next_action));
}

// The visible actions of a session's page; their ids belong to this reply.
struct ActionCandidatesResponse {
  // sessionId, url, count and generatedAt are the required keys of this reply.
  std::string session_id;
  std::string url;
  std::optional<std::string> label;  // the page's name
  // count is carried beside action_candidates; nothing here checks that it equals their number.
  std::uint32_t count = 0;
  std::uint64_t generated_at = 0;
  std::optional<std::string> source_response_id;
  std::optional<std::string> source_document_version;
  std::optional<VisualState> visual_state;
  // Defaulted, so an absent list reads as empty.
  std::vector<ActionCandidate> action_candidates;

  friend bool operator==(const ActionCandidatesResponse&, const ActionCandidatesResponse&) = default;
};

constexpr auto json_description(json::tag<ActionCandidatesResponse>) {
  using json::key;
  using json::null_when_unset;
  using R = ActionCandidatesResponse;
  // label, sourceDocumentVersion and visualState carry json::null_when_unset, which sets them
  // apart from sourceResponseId and the record-wide optional rule.
  return json::record<R>("ActionCandidatesResponse", json::optionals_may_be_left_out,
                         key("sessionId", &R::session_id), key("url", &R::url),
                         key("label", &R::label, null_when_unset), key("count", &R::count),
                         key("generatedAt", &R::generated_at), key("sourceResponseId", &R::source_response_id),
                         key("sourceDocumentVersion", &R::source_document_version, null_when_unset),
                         key("visualState", &R::visual_state, null_when_unset),
                         key("actionCandidates", &R::action_candidates, json::defaulted));
}


// The reply to a browser action. Its policy is none when absent: no default decision.
struct BrowserActionResponse {
  // The eight keys down to after are required; every key from visualState on is optional.
  std::string session_id;
  std::string action_id;
  std::string kind;
  std::string status;  // "success", "confirmationRequired", or a failure
  std::string stop_reason;
  std::uint64_t elapsed_ms = 0;
  // before and after are required BrowserActionPageState records, so a reply lacking either fails
  // to read.
  BrowserActionPageState before;
  BrowserActionPageState after;
  std::optional<VisualState> visual_state;
  std::optional<ActionPolicyDecision> policy;
  std::optional<BrowserActionFailure> failure;
  std::optional<BrowserRecoveryHint> recovery;
  std::optional<std::string> next_action;
  // error is a free string beside the structured failure; either may be set or absent without the
  // other.
  std::optional<std::string> error;
  std::optional<BrowserOperationTrace> operation_trace;
  std::optional<BrowserScreenshotDiff> screenshot_diff;
  std::optional<VisualDocumentDiff> diff;
  // A whole ReadResponse, so an action reply can carry a fresh read of the page.
  std::optional<ReadResponse> read;

  friend bool operator==(const BrowserActionResponse&, const BrowserActionResponse&) = default;
};

// Only visualState is marked null_when_unset here; the other optionals follow the record-wide
// optionals_may_be_left_out.
constexpr auto json_description(json::tag<BrowserActionResponse>) {
  using json::key;
  using R = BrowserActionResponse;
  return json::record<R>(
      "BrowserActionResponse", json::optionals_may_be_left_out, key("sessionId", &R::session_id),
      key("actionId", &R::action_id), key("kind", &R::kind), key("status", &R::status),
      key("stopReason", &R::stop_reason), key("elapsedMs", &R::elapsed_ms), key("before", &R::before),
      key("after", &R::after), key("visualState", &R::visual_state, json::null_when_unset),
      key("policy", &R::policy), key("failure", &R::failure), key("recovery", &R::recovery),
      key("nextAction", &R::next_action), key("error", &R::error), key("operationTrace", &R::operation_trace),
      key("screenshotDiff", &R::screenshot_diff), key("diff", &R::diff), key("read", &R::read));
}

}  // namespace tarmel::protocol::read

// Built once, in responses.cpp and responses_actions.cpp.
namespace tarmel::json {
// Extern declarations matching the single definitions, so including this header does not build
// these codecs again.
TARMEL_JSON_CODEC(extern, protocol::read::BrowserSessionScroll);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserSessionSummary);
TARMEL_JSON_CODEC(extern, protocol::read::SelectionDebugLogEntry);
TARMEL_JSON_CODEC(extern, protocol::read::SelectionDiagnostics);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserSessionListResponse);
TARMEL_JSON_CODEC(extern, protocol::read::CloseSessionResponse);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserTabSummary);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserTabListResponse);
TARMEL_JSON_CODEC(extern, protocol::read::BindTabResponse);
TARMEL_JSON_CODEC(extern, protocol::read::UnbindTabResponse);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserActionFailure);
TARMEL_JSON_CODEC(extern, protocol::read::ActionCandidatesResponse);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserActionResponse);
}  // namespace tarmel::json

/*
 * Declares the records for one browser operation's trace and for the reply to a visual-change
 * wait, each paired with a json_description that lists its keys. The order of keys in a
 * description is also the order of positions in that record's array form, so moving a key moves
 * which array element fills which field. A BrowserOperationTrace nests the input, evidence,
 * failure and document-watch records declared here, and a VisualChangeWaitResponse may nest a
 * whole BrowserOperationTrace. Records from the included headers, such as BrowserActionPageState,
 * ScrollStateTrace and FrameRegistryEntry, fill the remaining fields, so their own key rules apply
 * inside these records.
 */
#pragma once

// The traces of one browser operation and the reply to a wait for a visual change,
// as the extension reports them: what the operation was given, the watch of the
// document, the evidence, failure and recovery. The extension fills every value;
// these records only carry them.
//
// Every optional key may be left off the end of the array form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "protocol/read/action_candidates.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/read/read_data.hpp"
#include "protocol/read/read_response.hpp"

namespace tarmel::protocol::read {

// How the extension watched the document during one operation. The text hashes are
// signed 32-bit and the text lengths unsigned 32-bit here, unlike a diff snapshot's.
struct BrowserDocumentWatchTrace {
  std::string schema_version;
  std::string status;
  // started_at, ended_at and elapsed_ms are three separate keys carried as sent; none is computed
  // from the others here.
  std::uint64_t started_at = 0;
  std::uint64_t ended_at = 0;
  std::uint64_t elapsed_ms = 0;
  // Unsigned 32-bit, so a count of -1 or 1.5 fails the read.
  std::uint32_t poll_count = 0;
  std::string settle_reason;
  bool changed = false;
  // Defaulted: it may be left out of the object or the array form and then reads as empty, and it
  // is always written back, as [] when empty, but an explicit null is rejected.
  std::vector<std::string> changed_fields;
  BrowserActionPageState before;
  BrowserActionPageState after;
  // Signed 32-bit, so -5 reads but 2147483648, one past the largest i32, is rejected.
  std::int32_t before_text_hash = 0;
  std::int32_t after_text_hash = 0;
  // Unsigned, so a length of -1 fails the read.
  std::uint32_t before_text_length = 0;
  std::uint32_t after_text_length = 0;
  // Left out of the output when unset, and null on input reads as unset; a snapshot given here
  // still needs its own required keys, and one without scrollY fails the whole watch.
  std::optional<ScrollStateTrace> before_scroll;
  std::optional<ScrollStateTrace> after_scroll;
  // Unlike the scroll snapshots, these two flags are written as null when unset, so the output
  // always has both keys.
  std::optional<bool> scroller_changed;
  std::optional<bool> frame_registry_changed;
  // Defaulted like changed_fields: absent reads as empty, empty is written as [], null is
  // rejected.
  std::vector<FrameRegistryEntry> before_frame_registry;
  std::vector<FrameRegistryEntry> after_frame_registry;

  friend bool operator==(const BrowserDocumentWatchTrace&, const BrowserDocumentWatchTrace&) = default;
};

// Positions 0 to 14 are required except changedFields at 8, which is defaulted but sits before the
// required before at 9; so the shortest array that reads has 15 elements and the longest 21, an
// 8-element array fails at position 9 and a 7-element one at 7.
constexpr auto json_description(json::tag<BrowserDocumentWatchTrace>) {
  using json::defaulted;
  using json::key;
  using json::null_when_unset;
  using R = BrowserDocumentWatchTrace;
  return json::record<R>(
      "BrowserDocumentWatchTrace", json::optionals_may_be_left_out, key("schemaVersion", &R::schema_version),
      key("status", &R::status), key("startedAt", &R::started_at), key("endedAt", &R::ended_at),
      key("elapsedMs", &R::elapsed_ms), key("pollCount", &R::poll_count), key("settleReason", &R::settle_reason),
      key("changed", &R::changed), key("changedFields", &R::changed_fields, defaulted), key("before", &R::before),
      key("after", &R::after), key("beforeTextHash", &R::before_text_hash),
      key("afterTextHash", &R::after_text_hash), key("beforeTextLength", &R::before_text_length),
      key("afterTextLength", &R::after_text_length), key("beforeScroll", &R::before_scroll),
      key("afterScroll", &R::after_scroll), key("scrollerChanged", &R::scroller_changed, null_when_unset),
      key("frameRegistryChanged", &R::frame_registry_changed, null_when_unset),
      key("beforeFrameRegistry", &R::before_frame_registry, defaulted),
      key("afterFrameRegistry", &R::after_frame_registry, defaulted));
}

// What the operation was given. The typed value itself is never carried: only
// whether there was one and its length.
struct BrowserOperationTraceInput {
  // Only the presence and length of the typed value; value_length is u64, so -1 or 1.5 fails the
  // read.
  std::optional<bool> has_value;
  std::optional<std::uint64_t> value_length;
  std::optional<std::string> key;
  std::optional<bool> visual_change;
  std::optional<std::string> text;
  std::optional<std::string> url_pattern;

  friend bool operator==(const BrowserOperationTraceInput&, const BrowserOperationTraceInput&) = default;
};

// All six keys are optional and none is written as null, so {} and [] both read and write back as
// {}; keys not listed, such as value, are dropped on read, and a 7-element array is one too many.
constexpr auto json_description(json::tag<BrowserOperationTraceInput>) {
  using json::key;
  using R = BrowserOperationTraceInput;
  return json::record<R>("BrowserOperationTraceInput", json::optionals_may_be_left_out,
                         key("hasValue", &R::has_value), key("valueLength", &R::value_length), key("key", &R::key),
                         key("visualChange", &R::visual_change), key("text", &R::text),
                         key("urlPattern", &R::url_pattern));
}

// All three lists are defaulted, so {} or [] reads as three empty lists, which are written back as
// []; null for a list is rejected, and four elements are too many.
struct BrowserOperationTraceEvidence {
  std::vector<std::string> before_screenshot_ids;
  std::vector<std::string> after_screenshot_ids;
  std::vector<std::string> added_evidence_ids;

  friend bool operator==(const BrowserOperationTraceEvidence&, const BrowserOperationTraceEvidence&) = default;
};

constexpr auto json_description(json::tag<BrowserOperationTraceEvidence>) {
  using json::defaulted;
  using json::key;
  using R = BrowserOperationTraceEvidence;
  return json::record<R>("BrowserOperationTraceEvidence", json::optionals_may_be_left_out,
                         key("beforeScreenshotIds", &R::before_screenshot_ids, defaulted),
                         key("afterScreenshotIds", &R::after_screenshot_ids, defaulted),
                         key("addedEvidenceIds", &R::added_evidence_ids, defaulted));
}

// Unlike an action reply's failure, no message.
struct BrowserOperationTraceFailure {
  std::string code;
  std::string classification;
  std::string next_action;

  friend bool operator==(const BrowserOperationTraceFailure&, const BrowserOperationTraceFailure&) = default;
};

// All three keys are required, so the array form needs exactly three elements and an object
// without classification fails.
constexpr auto json_description(json::tag<BrowserOperationTraceFailure>) {
  using json::key;
  using R = BrowserOperationTraceFailure;
  return json::record<R>("BrowserOperationTraceFailure", json::optionals_may_be_left_out, key("code", &R::code),
                         key("classification", &R::classification), key("nextAction", &R::next_action));
}

// The trace of one browser operation. evidence is required although its lists have
// defaults; policy is none when absent, never the default decision.
struct BrowserOperationTrace {
  std::string schema_version;
  std::string command_id;
  std::string command;
  std::string session_id;
  // Optional, yet these two sit between required keys, so a 4- or 5-element array still fails, at
  // status's position 6.
  std::optional<std::string> action_id;
  std::optional<std::string> action_kind;
  std::string status;
  std::string stop_reason;
  std::uint64_t started_at = 0;
  std::uint64_t ended_at = 0;
  std::uint64_t elapsed_ms = 0;
  BrowserActionPageState before;
  BrowserActionPageState after;
  // The optional nested records from input through document_watch are left out of the output when
  // unset; none of them is written as null.
  std::optional<BrowserOperationTraceInput> input;
  std::optional<VisualState> visual_state;
  std::optional<VisualStabilityTrace> visual_stability;
  std::optional<BrowserDocumentWatchTrace> document_watch;
  // Defaulted: absent reads as empty and empty is written as [], but null is rejected.
  std::vector<std::string> warnings;
  // Required with no default even though each of its lists has one: a missing key or null fails
  // the read, while {} or [] fills it with empty lists.
  BrowserOperationTraceEvidence evidence;
  std::vector<std::string> diff_summary;
  std::optional<BrowserScreenshotDiff> screenshot_diff;
  std::optional<ActionPolicyDecision> policy;
  std::optional<BrowserOperationTraceFailure> failure;
  std::optional<BrowserRecoveryHint> recovery;
  std::optional<std::string> next_action;

  friend bool operator==(const BrowserOperationTrace&, const BrowserOperationTrace&) = default;
};

// Required keys run through after at 12, then evidence at 18; warnings at 17 and diffSummary at 19
// are defaulted and the rest optional. A short array fails at the first required position at or
// past its end, with that position as the length in the error, so arrays of 19 to 25 elements
// read.
constexpr auto json_description(json::tag<BrowserOperationTrace>) {
  using json::defaulted;
  using json::key;
  using R = BrowserOperationTrace;
  return json::record<R>(
      "BrowserOperationTrace", json::optionals_may_be_left_out, key("schemaVersion", &R::schema_version),
      key("commandId", &R::command_id), key("command", &R::command), key("sessionId", &R::session_id),
      key("actionId", &R::action_id), key("actionKind", &R::action_kind), key("status", &R::status),
      key("stopReason", &R::stop_reason), key("startedAt", &R::started_at), key("endedAt", &R::ended_at),
      key("elapsedMs", &R::elapsed_ms), key("before", &R::before), key("after", &R::after),
      key("input", &R::input), key("visualState", &R::visual_state), key("visualStability", &R::visual_stability),
      key("documentWatch", &R::document_watch), key("warnings", &R::warnings, defaulted),
      key("evidence", &R::evidence), key("diffSummary", &R::diff_summary, defaulted),
      key("screenshotDiff", &R::screenshot_diff), key("policy", &R::policy), key("failure", &R::failure),
      key("recovery", &R::recovery), key("nextAction", &R::next_action));
}

// The reply to a wait for a visual change. Only the status "success" is a success;
// after any other, the next step is recovery's nextAction, else nextAction.
struct VisualChangeWaitResponse {
  std::string session_id;
  std::string status;
  std::string stop_reason;
  std::uint64_t elapsed_ms = 0;
  BrowserActionPageState before;
  BrowserActionPageState after;
  std::optional<VisualStabilityTrace> visual_stability;
  std::optional<BrowserRecoveryHint> recovery;
  std::optional<std::string> next_action;
  // A whole operation trace nested here keeps its own rules, including its required evidence.
  std::optional<BrowserOperationTrace> operation_trace;
  std::optional<BrowserScreenshotDiff> screenshot_diff;
  std::optional<VisualDocumentDiff> diff;
  std::optional<ReadResponse> read;

  friend bool operator==(const VisualChangeWaitResponse&, const VisualChangeWaitResponse&) = default;
};

// Only the first six keys, through after, are required, so arrays of 6 to 13 elements read.
// visualStability is the one key written as null when unset; every other optional key is left out.
constexpr auto json_description(json::tag<VisualChangeWaitResponse>) {
  using json::key;
  using R = VisualChangeWaitResponse;
  return json::record<R>("VisualChangeWaitResponse", json::optionals_may_be_left_out,
                         key("sessionId", &R::session_id), key("status", &R::status),
                         key("stopReason", &R::stop_reason), key("elapsedMs", &R::elapsed_ms),
                         key("before", &R::before), key("after", &R::after),
                         key("visualStability", &R::visual_stability, json::null_when_unset),
                         key("recovery", &R::recovery), key("nextAction", &R::next_action),
                         key("operationTrace", &R::operation_trace), key("screenshotDiff", &R::screenshot_diff),
                         key("diff", &R::diff), key("read", &R::read));
}

}  // namespace tarmel::protocol::read

// Built once, in op_trace.cpp.
namespace tarmel::json {
// Each extern line here pairs with a line in op_trace.cpp whose first argument is empty; adding a
// record here means adding both lines.
TARMEL_JSON_CODEC(extern, protocol::read::BrowserDocumentWatchTrace);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserOperationTraceInput);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserOperationTraceEvidence);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserOperationTraceFailure);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserOperationTrace);
TARMEL_JSON_CODEC(extern, protocol::read::VisualChangeWaitResponse);
}  // namespace tarmel::json

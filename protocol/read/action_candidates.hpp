#pragma once

// The actionable elements of a page as the extension lists them, with their
// identity, options, risk and policy decision. A browser action names a candidate by
// its id, valid only for the reply that listed it.
//
// In the array form every optional and defaulted key may be left off the end.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "protocol/read/diff_evidence.hpp"
#include "protocol/segmentation.hpp"

namespace tarmel::protocol::read {

struct ActionOption {
  std::string label;
  std::optional<std::string> value;
  std::optional<bool> selected;
  std::optional<bool> disabled;

  friend bool operator==(const ActionOption&, const ActionOption&) = default;
};

constexpr auto json_description(json::tag<ActionOption>) {
  using json::key;
  using json::may_be_left_out;
  using R = ActionOption;
  return json::record<R>("ActionOption", key("label", &R::label), key("value", &R::value, may_be_left_out),
                         key("selected", &R::selected, may_be_left_out),
                         key("disabled", &R::disabled, may_be_left_out));
}

// The risk the extension sees in acting on a candidate. A candidate that names none
// gets this default (level "low"), written out in full.
struct ActionRisk {
  std::string level = "low";
  std::vector<std::string> reasons;
  std::optional<std::string> next_action;

  friend bool operator==(const ActionRisk&, const ActionRisk&) = default;
};

constexpr auto json_description(json::tag<ActionRisk>) {
  using json::key;
  using R = ActionRisk;
  return json::record<R>("ActionRisk", key("level", &R::level), key("reasons", &R::reasons, json::defaulted),
                         key("nextAction", &R::next_action, json::may_be_left_out));
}

// Whether acting is allowed. A candidate that names none gets this default (state
// "allowed"); an action reply or an operation trace without one holds none.
struct ActionPolicyDecision {
  std::string state = "allowed";
  std::vector<std::string> categories;
  std::vector<std::string> reasons;
  std::optional<std::string> next_action;
  // Sent back as the action's policyConfirmationToken once the user has confirmed.
  std::optional<std::string> confirmation_token;

  friend bool operator==(const ActionPolicyDecision&, const ActionPolicyDecision&) = default;
};

constexpr auto json_description(json::tag<ActionPolicyDecision>) {
  using json::key;
  using R = ActionPolicyDecision;
  return json::record<R>("ActionPolicyDecision", key("state", &R::state),
                         key("categories", &R::categories, json::defaulted),
                         key("reasons", &R::reasons, json::defaulted),
                         key("nextAction", &R::next_action, json::may_be_left_out),
                         key("confirmationToken", &R::confirmation_token, json::may_be_left_out));
}

struct ActionCandidateIdentity {
  std::string response_id;
  std::string source_document_id;
  std::string source_frame_uid;
  std::optional<std::string> source_scroller_id;
  std::string evidence_id;
  std::string locator_fingerprint;
  std::string bounds_fingerprint;
  std::string label_fingerprint;
  std::optional<std::string> control_fingerprint;
  std::optional<std::string> ref;
  std::optional<std::string> dom_id;
  std::optional<std::string> content_digest;

  friend bool operator==(const ActionCandidateIdentity&, const ActionCandidateIdentity&) = default;
};

constexpr auto json_description(json::tag<ActionCandidateIdentity>) {
  using json::key;
  using json::may_be_left_out;
  using R = ActionCandidateIdentity;
  return json::record<R>(
      "ActionCandidateIdentity", key("responseId", &R::response_id), key("sourceDocumentId", &R::source_document_id),
      key("sourceFrameUid", &R::source_frame_uid), key("sourceScrollerId", &R::source_scroller_id, may_be_left_out),
      key("evidenceId", &R::evidence_id), key("locatorFingerprint", &R::locator_fingerprint),
      key("boundsFingerprint", &R::bounds_fingerprint), key("labelFingerprint", &R::label_fingerprint),
      key("controlFingerprint", &R::control_fingerprint, may_be_left_out), key("ref", &R::ref, may_be_left_out),
      key("domId", &R::dom_id, may_be_left_out), key("contentDigest", &R::content_digest, may_be_left_out));
}

// One actionable element of a page.
struct ActionCandidate {
  std::string id;
  std::string kind;
  std::string label;
  std::optional<ActionCandidateIdentity> identity;
  std::optional<std::string> target_ref_id;
  std::optional<std::string> href;
  std::optional<std::string> source_control_id;
  std::optional<std::string> control_type;
  std::optional<std::string> action_hint;
  std::optional<bool> checked;
  std::optional<std::uint32_t> option_count;
  std::optional<std::string> selected_option;
  std::vector<ActionOption> options;
  Bounds bounds;
  bool enabled = false;
  VisualEvidence evidence;
  ActionRisk risk;
  ActionPolicyDecision policy;
  std::optional<VisualContext> visual_context;
  std::optional<std::string> ref;
  std::optional<std::string> dom_id;
  std::optional<std::string> content_digest;

  friend bool operator==(const ActionCandidate&, const ActionCandidate&) = default;
};

constexpr auto json_description(json::tag<ActionCandidate>) {
  using json::key;
  using json::may_be_left_out;
  using R = ActionCandidate;
  return json::record<R>(
      "ActionCandidate", key("id", &R::id), key("kind", &R::kind), key("label", &R::label),
      key("identity", &R::identity, may_be_left_out), key("targetRefId", &R::target_ref_id, may_be_left_out),
      key("href", &R::href, may_be_left_out), key("sourceControlId", &R::source_control_id, may_be_left_out),
      key("controlType", &R::control_type, may_be_left_out), key("actionHint", &R::action_hint, may_be_left_out),
      key("checked", &R::checked, may_be_left_out), key("optionCount", &R::option_count, may_be_left_out),
      key("selectedOption", &R::selected_option, may_be_left_out),
      key("options", &R::options, json::defaulted | json::omit_when_empty), key("bounds", &R::bounds),
      key("enabled", &R::enabled), key("evidence", &R::evidence), key("risk", &R::risk, json::defaulted),
      key("policy", &R::policy, json::defaulted), key("visualContext", &R::visual_context, may_be_left_out),
      key("ref", &R::ref, may_be_left_out), key("domId", &R::dom_id, may_be_left_out),
      key("contentDigest", &R::content_digest, may_be_left_out));
}

}  // namespace tarmel::protocol::read

// Built once, in action_candidates.cpp.
namespace tarmel::json {
TARMEL_JSON_CODEC(extern, protocol::read::ActionOption);
TARMEL_JSON_CODEC(extern, protocol::read::ActionRisk);
TARMEL_JSON_CODEC(extern, protocol::read::ActionPolicyDecision);
TARMEL_JSON_CODEC(extern, protocol::read::ActionCandidateIdentity);
TARMEL_JSON_CODEC(extern, protocol::read::ActionCandidate);
}  // namespace tarmel::json

/*
 * Checks and adjusts the steps of a batch before they go to a bridge. validate_batch_dynamic_refs
 * walks the steps in order, writes each step's command back to JSON and looks at every string in
 * it: one starting with `$steps.` or `$actions.` must name an earlier step by its id or position,
 * and the first bad one becomes an INVALID_PARAMS error naming the step. clamp_batch_steps_for_mcp
 * separately runs each command's screen, timeout and image options through the limits from
 * limits.hpp, chosen by command kind.
 */
#include "mcp-server/batch_checks.hpp"

#include <variant>

#include "json/record.hpp"
#include "mcp-server/limits.hpp"

namespace tarmel::mcp {

namespace {

using json::JsonValue;
using protocol::LocalBridgeBatchCommand;
namespace read = protocol::read;

// Both prefixes end in a dot, so a string such as "$steps" or "$stepsX" is not a reference and
// passes unchecked.
constexpr std::string_view kStepsPrefix = "$steps.";
constexpr std::string_view kActionsPrefix = "$actions.";
// The shared reason when a reference is well formed but names no earlier step, for both reference
// forms.
constexpr std::string_view kNotEarlier =
    "points to a step that is not an earlier step; reference an earlier step by its `id` or positional index and "
    "place the producing step before this one";

// For label "#2" and reference "$steps.a" the message reads "step #2: invalid batch reference
// `$steps.a`: " followed by the reason.
McpServerError bad_reference(std::string_view label, std::string_view reference, std::string_view reason) {
  return McpServerError::invalid_params("step " + std::string(label) + ": invalid batch reference `" +
                                        std::string(reference) + "`: " + std::string(reason));
}

// rest is what follows `$steps.`; it splits at the first dot, so `$steps.a.b.c` names step `a`
// with path `b.c`, and a step id containing a dot cannot be named.
std::optional<std::string_view> steps_reference_fault(std::string_view rest,
                                                      const std::set<std::string, std::less<>>& known) {
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return "expected `$steps.<step-id>.<path>` (missing the .<path> segment)";
  const std::string_view step = rest.substr(0, dot), path = rest.substr(dot + 1);
  if (step.empty() || path.empty()) return "step id and path must both be non-empty";
  // known holds only the positions and ids of steps before the current one.
  if (!known.contains(step)) return kNotEarlier;
  return std::nullopt;
}

// The step id ends at the first dot and the field starts after the last, so the label keeps any
// inner dots: `$actions.s.x.y.z` gives step `s`, label `x.y`, field `z`, while `$actions.s.z`
// fails with the missing-field message because `z` has no dot.
std::optional<std::string_view> actions_reference_fault(std::string_view rest,
                                                        const std::set<std::string, std::less<>>& known) {
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos)
    return "expected `$actions.<step-id>.<label>.<field>` (missing the .<label>.<field>)";
  const std::string_view step = rest.substr(0, dot), after = rest.substr(dot + 1);
  const std::size_t last = after.rfind('.');
  if (last == std::string_view::npos) return "expected `$actions.<step-id>.<label>.<field>` (missing the .<field>)";
  const std::string_view label = after.substr(0, last), field = after.substr(last + 1);
  if (step.empty() || label.empty() || field.empty()) return "step id, label, and field must all be non-empty";
  if (!known.contains(step)) return kNotEarlier;
  return std::nullopt;
}

// Sets v to what l.apply gives for it, so the 32-bit form always leaves v set, even when it came
// in unset, and narrows the result back with a cast.
void clamp(std::optional<std::uint32_t>& v, const Limit& l) { v = static_cast<std::uint32_t>(l.apply(v)); }
void clamp(std::optional<std::uint64_t>& v, const Limit& l) { v = l.apply(v); }

// Steps default to one screen where the single tools take more.
constexpr Limit kImageScreens{1, 20, 1};
constexpr Limit kShotScreens{1, 20, 1};

}  // namespace

// A string with neither prefix yields no fault, so any string may be passed; only the part after
// the prefix goes to the matching parser.
std::optional<McpServerError> check_dynamic_ref(std::string_view reference,
                                                const std::set<std::string, std::less<>>& known,
                                                std::string_view step_label) {
  std::optional<std::string_view> fault;
  if (reference.starts_with(kStepsPrefix))
    fault = steps_reference_fault(reference.substr(kStepsPrefix.size()), known);
  else if (reference.starts_with(kActionsPrefix))
    fault = actions_reference_fault(reference.substr(kActionsPrefix.size()), known);
  if (!fault) return std::nullopt;
  return bad_reference(step_label, reference, *fault);
}

// Recurses through arrays and object member values and stops at the first faulty string; object
// keys, numbers, booleans and null are never checked.
std::optional<McpServerError> collect_and_check_refs(const JsonValue& value,
                                                     const std::set<std::string, std::less<>>& known,
                                                     std::string_view step_label) {
  switch (value.kind()) {
    case JsonValue::Kind::String: {
      const std::string_view s = value.as_string();
      if (s.starts_with(kStepsPrefix) || s.starts_with(kActionsPrefix)) return check_dynamic_ref(s, known, step_label);
      return std::nullopt;
    }
    case JsonValue::Kind::Array:
      for (const JsonValue& item : value.as_array())
        if (auto e = collect_and_check_refs(item, known, step_label)) return e;
      return std::nullopt;
    case JsonValue::Kind::Object:
      for (const json::JsonMember& m : value.as_object())
        if (auto e = collect_and_check_refs(m.value, known, step_label)) return e;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Step 0 with id `a` and step 1 holding `$steps.a.title` or `$steps.0.title` pass, while the same
// string inside step 0 fails, because known is still empty while step 0 is checked.
std::optional<McpServerError> validate_batch_dynamic_refs(const std::vector<protocol::LocalBridgeBatchStep>& steps) {
  std::set<std::string, std::less<>> known;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const std::string position = std::to_string(k);
    // An unnamed fourth step is labelled "#3", from its zero-based position.
    const std::string label = steps[k].id ? *steps[k].id : "#" + position;
    // Written in its sent form, whose members are walked in key order.
    const JsonValue command = json::to_value(steps[k].command);
    if (auto e = collect_and_check_refs(command, known, label)) return e;
    // Added only after the step's own check, so a step can never refer to itself or to a later
    // step; both its position and its id become valid names.
    known.insert(position);
    if (steps[k].id) known.insert(*steps[k].id);
  }
  return std::nullopt;
}

// Command kinds not named below are left as they are; read, search and scroll share kScreens and
// kTimeout, while image download and screenshot take kMediaTimeout and their own screen limits.
void clamp_batch_steps_for_mcp(std::vector<protocol::LocalBridgeBatchStep>& steps) {
  for (protocol::LocalBridgeBatchStep& step : steps) {
    std::visit(
        [](auto& r) {
          using R = std::decay_t<decltype(r)>;
          // if constexpr on the decayed alternative type picks the branch at compile time for each
          // alternative of kind, so a new command kind with these options needs a branch of its
          // own.
          if constexpr (std::is_same_v<R, read::ReadRequest> || std::is_same_v<R, protocol::SearchRequest> ||
                        std::is_same_v<R, read::BrowserScrollRequest>) {
            clamp(r.screens, kScreens);
            clamp(r.timeout_ms, kTimeout);
          } else if constexpr (std::is_same_v<R, read::DownloadImagesRequest>) {
            clamp(r.screens, kImageScreens);
            clamp(r.timeout_ms, kMediaTimeout);
            clamp(r.max_size, kImagesMaxSize);
            clamp(r.max, kImagesMax);
          } else if constexpr (std::is_same_v<R, read::CaptureScreenshotRequest>) {
            clamp(r.max_screens, kShotScreens);
            clamp(r.timeout_ms, kMediaTimeout);
          } else if constexpr (std::is_same_v<R, read::BrowserActionRequest> ||
                               std::is_same_v<R, read::VisualChangeWaitRequest>) {
            clamp(r.timeout_ms, kTimeout);
          }
        },
        step.command.kind);
  }
}

}  // namespace tarmel::mcp

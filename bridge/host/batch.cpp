/*
 * Runs a batch of bridge commands in order under one shared deadline. Before each step, string
 * values beginning "$steps." or "$actions." anywhere in its command are replaced by values from
 * earlier steps' output, found in StepOutputs by step index or id. Each step is then forwarded
 * through the caller's StepForwarder, judged by its status, summarized, and its sessions merged
 * into BatchSessions. At the end, the results, sessions, batch summary and workflow summary go
 * into one JSON response whose step data is moved rather than copied.
 */
#include "bridge/host/batch.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include "base/saturating.hpp"
#include "bridge/host/unicode.hpp"
#include "bridge/waits.hpp"
#include "json/record.hpp"
#include "platform/time.hpp"

namespace tarmel::bridge::host::batch {

namespace {

using json::JsonValue;
using protocol::BridgeError;
using protocol::BridgeErrorCode;
using protocol::LocalBridgeBatchCommand;
using protocol::LocalBridgeBatchSessionSummary;
using protocol::LocalBridgeBatchStepResult;
using protocol::LocalBridgeRequest;
using protocol::LocalBridgeResponse;
using Session = LocalBridgeBatchSessionSummary;

// Only a string that starts with one of these prefixes is a reference. Its whole text is replaced,
// so a prefix in the middle of a string is left alone.
constexpr std::string_view kStepsPrefix = "$steps.";
constexpr std::string_view kActionsPrefix = "$actions.";

// A missing member and a non-string member both give nullopt.
std::optional<std::string> text_member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.find(key);
  if (m && m->is_string()) return std::string(m->as_string());
  return std::nullopt;
}

// The text at `outer.inner`, only when both are there and it is text.
std::optional<std::string> nested_text(const JsonValue& v, std::string_view outer, std::string_view inner) {
  const JsonValue* o = v.find(outer);
  return o ? text_member(*o, inner) : std::nullopt;
}

using base::saturating_sub;

// Clamps counts above the uint32 range to its maximum, e.g. 5000000000 becomes 4294967295.
std::uint32_t saturating_u32(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

// The replacement for one reference text, or the message why there is none.
json::Result<JsonValue, std::string> resolve_reference(std::string_view ref, const StepOutputs& outputs) {
  // Callers pass only texts starting with one of the two prefixes, so anything not "$steps." is
  // parsed as "$actions.". The step name ends at the first dot and the rest is a path, e.g.
  // "$steps.login.page.url" reads page.url from the output of step "login".
  if (ref.starts_with(kStepsPrefix)) {
    const std::string_view rest = ref.substr(kStepsPrefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos)
      return "dynamic step reference requires `$steps.<step>.<path>`: " + std::string(ref);
    const std::string_view step = rest.substr(0, dot);
    auto it = outputs.find(step);
    if (it == outputs.end()) return "dynamic step reference points to unknown step `" + std::string(step) + "`";
    const JsonValue* found = value_at_dotted_path(*it->second, rest.substr(dot + 1));
    if (found == nullptr) return "dynamic step reference path not found: " + std::string(ref);
    return *found;
  }
  // The label runs up to the last dot, so it may contain dots but the field may not. For example,
  // "$actions.2.Sign in.href" gives step "2", label "Sign in" and field "href".
  const std::string_view rest = ref.substr(kActionsPrefix.size());
  const std::size_t dot = rest.find('.');
  const std::string format_error =
      "dynamic action reference requires `$actions.<step>.<label>.<field>`: " + std::string(ref);
  if (dot == std::string_view::npos) return format_error;
  const std::string_view step = rest.substr(0, dot);
  const std::string_view label_and_field = rest.substr(dot + 1);
  const std::size_t last = label_and_field.rfind('.');
  if (last == std::string_view::npos) return format_error;
  const std::string_view label = label_and_field.substr(0, last);
  const std::string_view field = label_and_field.substr(last + 1);
  auto it = outputs.find(step);
  if (it == outputs.end()) return "dynamic action reference points to unknown step `" + std::string(step) + "`";
  const JsonValue* candidate = find_action_candidate_by_label(*it->second, label);
  if (candidate == nullptr)
    return "dynamic action reference label not found in step `" + std::string(step) + "`: " + std::string(label);
  const JsonValue* found = value_at_dotted_path(*candidate, field);
  if (found == nullptr) return "dynamic action reference field not found: " + std::string(ref);
  return *found;
}

// The candidates of a step's output, in the order they are searched.
std::vector<const JsonValue*> action_candidates(const JsonValue& output) {
  // Top-level actionCandidates come before read.actionCandidates; a missing or non-array list adds
  // nothing.
  std::vector<const JsonValue*> out;
  auto add = [&](const JsonValue* list) {
    if (list == nullptr || !list->is_array()) return;
    for (const auto& c : list->as_array()) out.push_back(&c);
  };
  add(output.find("actionCandidates"));
  if (const JsonValue* read = output.find("read")) add(read->find("actionCandidates"));
  return out;
}

// A step's next action, from its data.
std::optional<std::string> next_action_of(const JsonValue& data) {
  // A recovery.nextAction that is present but not text gives nullopt without falling back to the
  // top-level nextAction.
  if (const JsonValue* recovery = data.find("recovery")) {
    if (const JsonValue* next = recovery->find("nextAction"))
      return next->is_string() ? std::optional<std::string>(next->as_string()) : std::nullopt;
  }
  return text_member(data, "nextAction");
}

// A step that was never forwarded gets the same start and end time and carries no data, timeout or
// elapsed time.
LocalBridgeBatchStepResult unforwarded_step(std::uint32_t index, const protocol::LocalBridgeBatchStep& step,
                                            std::uint64_t at, BridgeError error, std::string summary) {
  LocalBridgeBatchStepResult r;
  r.index = index;
  r.id = step.id;
  r.type = std::string(step.command.type());
  r.status = "failed";
  r.started_at = r.ended_at = at;
  r.summary = {std::move(summary)};
  r.error = std::move(error);
  return r;
}

// The response as a value, the steps' data moved into it rather than copied: a batch of
// large pages is held once.
JsonValue response_value(protocol::LocalBridgeBatchResponse out) {
  // Each step's data is taken out before serializing and then set back by position into the
  // "steps" array, so large page data is never copied.
  std::vector<std::optional<JsonValue>> data(out.steps.size());
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::exchange(out.steps[i].data, std::nullopt);
  JsonValue v = json::to_value(out);
  JsonValue* steps = v.as_object().find("steps");
  for (std::size_t i = 0; i < data.size(); ++i)
    if (data[i]) steps->as_array()[i].set("data", std::move(*data[i]));
  return v;
}

}  // namespace

// ---------------------------------------------------------------- references

const JsonValue* value_at_dotted_path(const JsonValue& value, std::string_view path) {
  // Walks one dot-separated segment at a time. Over an array, the segment must be decimal digits
  // with an optional leading '+' and within bounds; over an object, it is a key. A scalar before
  // the path ends gives nullptr, as does an index too large for from_chars, e.g. "items.+1.name"
  // reads items[1].name.
  const JsonValue* cur = &value;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    const std::string_view seg = path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (cur->is_array()) {
      std::string_view digits = seg.starts_with('+') ? seg.substr(1) : seg;
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return nullptr;
      std::uint64_t index = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
      if (ec != std::errc() || p != digits.data() + digits.size() || index >= cur->as_array().size()) return nullptr;
      cur = &cur->as_array()[static_cast<std::size_t>(index)];
    } else if (cur->is_object()) {
      cur = cur->find(seg);
      if (cur == nullptr) return nullptr;
    } else {
      return nullptr;
    }
    if (dot == std::string_view::npos) return cur;
    start = dot + 1;
  }
}

// Joins the pieces from split_whitespace with single spaces, then lowercases, so labels differing
// only in spacing or case compare equal.
std::string normalize_action_label(std::string_view label) {
  std::string joined;
  for (std::string_view piece : unicode::split_whitespace(label)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return unicode::to_lower(joined);
}

// Every candidate is tried for an exact label before any normalized comparison. An exact match
// late in the list therefore beats a normalized match earlier, and among equals the first in
// search order wins.
const JsonValue* find_action_candidate_by_label(const JsonValue& step_output, std::string_view label) {
  const auto candidates = action_candidates(step_output);
  for (const JsonValue* c : candidates) {
    const JsonValue* l = c->find("label");
    if (l && l->is_string() && l->as_string() == label) return c;
  }
  const std::string wanted = normalize_action_label(label);
  for (const JsonValue* c : candidates) {
    const JsonValue* l = c->find("label");
    if (l && l->is_string() && normalize_action_label(l->as_string()) == wanted) return c;
  }
  return nullptr;
}

// Resolves depth first and stops at the first failing reference. A replacement is not scanned
// again, so a resolved value that itself starts with "$steps." stays literal.
std::optional<std::string> resolve_dynamic_refs_in_value(JsonValue& value, const StepOutputs& outputs) {
  if (value.is_string()) {
    const std::string_view text = value.as_string();
    if (!text.starts_with(kStepsPrefix) && !text.starts_with(kActionsPrefix)) return std::nullopt;
    auto replacement = resolve_reference(text, outputs);
    if (!replacement) return replacement.take_error();
    value = std::move(*replacement);
    return std::nullopt;
  }
  if (value.is_array()) {
    for (auto& element : value.as_array())
      if (auto e = resolve_dynamic_refs_in_value(element, outputs)) return e;
  } else if (value.is_object()) {
    // Members are held in ascending byte order of their names.
    for (auto& member : value.as_object())
      if (auto e = resolve_dynamic_refs_in_value(member.value, outputs)) return e;
  }
  return std::nullopt;
}

// The command makes a round trip through JSON. After replacement it must still parse as a
// LocalBridgeBatchCommand, or that parse error's text is the failure.
json::Result<LocalBridgeBatchCommand, std::string> resolve_batch_command(const LocalBridgeBatchCommand& command,
                                                                         const StepOutputs& outputs) {
  JsonValue v = json::to_value(command);
  if (auto e = resolve_dynamic_refs_in_value(v, outputs)) return std::move(*e);
  auto back = json::from_value<LocalBridgeBatchCommand>(std::move(v));
  if (!back) return back.error().display();
  return std::move(*back);
}

// A failed response never succeeds, and success with no data always does. For performAction and
// waitForVisualChange a missing or non-text status counts as failure, for other kinds as success.
// Any text status must be exactly "success".
bool batch_step_semantic_success(std::string_view kind, const LocalBridgeResponse& response) {
  if (!response.ok) return false;
  if (!response.data) return true;
  const JsonValue* status = response.data->find("status");
  const bool strict = kind == "performAction" || kind == "waitForVisualChange";
  if (status == nullptr || !status->is_string()) return !strict;
  return status->as_string() == "success";
}

// ---------------------------------------------------------------- sessions

std::optional<Session> session_summary_from_value(const JsonValue& value) {
  // A value without a text sessionId is no session. For url and title, a top-level key, even a
  // non-text one, is used in preference to trace.url or trace.title.
  auto id = text_member(value, "sessionId");
  if (!id) return std::nullopt;
  Session s;
  s.session_id = std::move(*id);
  s.label = text_member(value, "label");
  for (auto [key, member] : {std::pair{"url", &Session::url}, {"title", &Session::title}}) {
    if (value.find(key) != nullptr)
      s.*member = text_member(value, key);
    else
      s.*member = nested_text(value, "trace", key);
  }
  return s;
}

// A "session" member counts only when it has a sessionId; otherwise the data itself is read as the
// session.
std::optional<Session> step_session(const JsonValue& data) {
  if (const JsonValue* session = data.find("session"))
    if (auto s = session_summary_from_value(*session)) return s;
  return session_summary_from_value(data);
}

// at_ maps each session id to its position in list_, so order is first sighting. A repeated id
// only fills label, url or title that are still empty and never overwrites them.
void BatchSessions::upsert(Session summary) {
  const auto [at, fresh] = at_.try_emplace(summary.session_id, list_.size());
  if (fresh) {
    list_.push_back(std::move(summary));
    return;
  }
  Session& existing = list_[at->second];
  if (!existing.label) existing.label = std::move(summary.label);
  if (!existing.url) existing.url = std::move(summary.url);
  if (!existing.title) existing.title = std::move(summary.title);
}

// The step's own session is merged before each element of its "sessions" list.
void BatchSessions::add_from_data(const JsonValue& data) {
  if (auto s = step_session(data)) upsert(std::move(*s));
  if (const JsonValue* list = data.find("sessions"); list && list->is_array())
    for (const auto& element : list->as_array())
      if (auto s = session_summary_from_value(element)) upsert(std::move(*s));
}

// Callable only on an rvalue; at_ is cleared so no index points into the moved-out list.
std::vector<Session> BatchSessions::take() && {
  at_.clear();
  return std::move(list_);
}

std::vector<Session> batch_sessions_from_data(const JsonValue& data) {
  BatchSessions out;
  out.add_from_data(data);
  return std::move(out).take();
}

// ---------------------------------------------------------------- summaries

std::vector<std::string> summarize_batch_step(std::string_view kind, bool success,
                                              const std::optional<JsonValue>& data,
                                              const std::optional<BridgeError>& error) {
  // An error outranks data. A text status is shown when present, otherwise success or failed, e.g.
  // "navigate success session=main (s1)".
  if (error) return {std::string(kind) + " failed: " + error->display()};
  if (!data) return {std::string(kind) + " completed without response data"};
  std::string line(kind);
  line += ' ';
  line += text_member(*data, "status").value_or(success ? "success" : "failed");
  if (auto stop = text_member(*data, "stopReason")) line += ": stopReason=" + *stop;
  if (auto session = step_session(*data)) {
    line += " session=";
    line += session->label ? *session->label + " (" + session->session_id + ")" : session->session_id;
  }
  std::vector<std::string> lines{std::move(line)};
  if (auto next = next_action_of(*data)) lines.push_back("nextAction: " + *next);
  return lines;
}

std::vector<std::string> summarize_batch_response(std::string_view status, std::string_view stop_reason,
                                                  std::uint32_t completed, std::uint32_t step_count,
                                                  const std::vector<Session>& sessions) {
  // For example, "batch partial: completed 2/3 step(s), stopReason=step_failed"; only sessions
  // with a label are listed.
  std::vector<std::string> lines{"batch " + std::string(status) + ": completed " + std::to_string(completed) + "/" +
                                 std::to_string(step_count) + " step(s), stopReason=" + std::string(stop_reason)};
  std::string labels;
  for (const auto& s : sessions) {
    if (!s.label) continue;
    if (!labels.empty()) labels += "; ";
    labels += *s.label + " (" + s.session_id + ")";
  }
  if (!labels.empty()) lines.push_back("session labels: " + labels);
  return lines;
}

std::optional<std::string> next_action_from_step(const LocalBridgeBatchStepResult& step) {
  return step.data ? next_action_of(*step.data) : std::nullopt;
}

protocol::LocalBridgeWorkflowSummary build_workflow_summary(std::string_view status, std::string_view stop_reason,
                                                            std::uint32_t completed, std::uint32_t step_count,
                                                            const std::vector<LocalBridgeBatchStepResult>& steps,
                                                            const std::vector<Session>& sessions) {
  protocol::LocalBridgeWorkflowSummary w;
  w.schema_version = "tarmel.workflow_summary.v1";
  w.status = status;
  w.stop_reason = stop_reason;
  w.step_count = step_count;
  w.completed_step_count = completed;
  // The failed step is the first non-success result by position.
  const LocalBridgeBatchStepResult* failed = nullptr;
  for (const auto& s : steps) {
    if (s.status != "success") {
      failed = &s;
      break;
    }
  }
  if (failed) {
    w.failed_step = protocol::LocalBridgeWorkflowFailedStep{
        failed->index, failed->id, failed->type,
        failed->error ? std::optional<std::string>(failed->error->code_str()) : std::nullopt};
    if (failed->data) w.recovery_code = nested_text(*failed->data, "recovery", "code");
  }
  // The final session comes from the last step that reported one, else from the last session in
  // first-seen order.
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if (it->session) {
      w.final_session = it->session;
      break;
    }
  }
  if (!w.final_session && !sessions.empty()) w.final_session = sessions.back();
  if (w.final_session) {
    w.final_url = w.final_session->url;
    w.final_title = w.final_session->title;
  }
  // The failed step's next action wins; otherwise the latest step that has one. The fallback text
  // depends on whether a final session exists.
  if (failed) w.next_action = next_action_from_step(*failed);
  for (auto it = steps.rbegin(); !w.next_action && it != steps.rend(); ++it) w.next_action = next_action_from_step(*it);
  if (!w.next_action)
    w.next_action = w.final_session ? "Continue with refreshed action candidates or close the active session."
                                    : "Inspect the final step data and decide the next workflow step.";
  return w;
}

// ---------------------------------------------------------------- the runner

boost::asio::awaitable<LocalBridgeResponse> run_local_batch(const protocol::LocalBridgeBatchRequest& request,
                                                            const StepForwarder& forward) {
  // An empty batch is rejected before any time is taken.
  if (request.steps.empty())
    co_return LocalBridgeResponse{false, std::nullopt, BridgeError::invalid_request("batch requires at least one step")};

  const std::uint64_t started_at = platform::unix_time_ms();
  const std::uint64_t timeout = request.timeout_ms.value_or(waits::kBatchDefaultTimeoutMs);
  // The deadline is kept on the monotonic clock; the recorded times are wall-clock.
  const auto deadline = platform::deadline_after(timeout);
  const bool stop_on_error = request.stop_on_error.value_or(true);
  const std::uint32_t step_count = saturating_u32(request.steps.size());
  std::uint32_t completed = 0;
  bool failed = false;
  std::string stop_reason = "completed";
  // Room for every step up front: the outputs point at the data of these results.
  std::vector<LocalBridgeBatchStepResult> results;
  results.reserve(request.steps.size());
  BatchSessions sessions;
  StepOutputs outputs;

  for (std::size_t i = 0; i < request.steps.size(); ++i) {
    const auto& step = request.steps[i];
    const std::uint32_t index = saturating_u32(i);
    const std::uint64_t remaining = platform::ms_until(deadline);
    // Running out of time ends the batch even when stop_on_error is false.
    if (remaining == 0) {
      failed = true;
      stop_reason = "timeout";
      results.push_back(unforwarded_step(index, step, platform::unix_time_ms(),
                                         BridgeError::of(BridgeErrorCode::BrowserCommandTimeout),
                                         "step did not start before the shared batch timeout"));
      break;
    }
    // References can only reach steps already run whose response was ok and carried data.
    auto resolved = resolve_batch_command(step.command, outputs);
    if (!resolved) {
      failed = true;
      stop_reason = "step_failed";
      const std::string message = resolved.error();
      results.push_back(unforwarded_step(index, step, platform::unix_time_ms(), BridgeError::invalid_request(message),
                                         "dynamic reference resolution failed: " + message));
      if (stop_on_error) break;
      continue;
    }
    LocalBridgeRequest local = resolved->to_local_request();
    const std::string kind(local.type());
    // This wait is both what the forwarder gets and what the result records as timeout_ms.
    const std::uint64_t host_wait = waits::fit_step(local, remaining);

    LocalBridgeBatchStepResult r;
    r.index = index;
    r.id = step.id;
    r.type = kind;
    r.timeout_ms = host_wait;
    r.started_at = platform::unix_time_ms();
    LocalBridgeResponse response = co_await forward(local, host_wait);
    r.ended_at = platform::unix_time_ms();
    r.elapsed_ms = saturating_sub(r.ended_at, r.started_at);
    const bool success = batch_step_semantic_success(kind, response);
    r.status = success ? "success" : "failed";
    if (response.data) {
      r.session = step_session(*response.data);
      sessions.add_from_data(*response.data);
    }
    r.summary = summarize_batch_step(kind, success, response.data, response.error);
    if (success) {
      // completed saturates instead of wrapping to zero.
      if (completed < std::numeric_limits<std::uint32_t>::max()) ++completed;
    } else {
      failed = true;
      // With stop_on_error false, a later failure replaces the reason, and a later success never
      // clears it.
      stop_reason = response.error && response.error->code == BridgeErrorCode::BrowserCommandTimeout ? "timeout"
                                                                                                     : "step_failed";
    }
    // Data from a not-ok response is dropped. Its session was still collected and its summary
    // still built from it above.
    if (response.ok) r.data = std::move(response.data);
    r.error = std::move(response.error);
    results.push_back(std::move(r));
    if (const auto& data = results.back().data) {
      // Outputs are keyed by decimal index and by id. insert_or_assign lets a later step with the
      // same key replace an earlier one, and an id such as "0" shares the index keys.
      outputs.insert_or_assign(std::to_string(index), &*data);
      if (step.id) outputs.insert_or_assign(*step.id, &*data);
    }
    // With stop_on_error set, the loop ends at the first failure; otherwise every step is tried.
    if (failed && stop_on_error) break;
  }

  // Any failure with stop_on_error gives "failed". Without it, "partial" needs at least one
  // completed step, e.g. three steps with only the second failing give "partial".
  const std::string status = !failed ? "success" : stop_on_error ? "failed" : completed > 0 ? "partial" : "failed";
  protocol::LocalBridgeBatchResponse out;
  out.schema_version = "tarmel.batch.v1";
  out.status = status;
  out.stop_reason = stop_reason;
  out.started_at = started_at;
  out.ended_at = platform::unix_time_ms();
  out.elapsed_ms = saturating_sub(out.ended_at, started_at);
  out.timeout_ms = timeout;
  out.stop_on_error = stop_on_error;
  out.step_count = step_count;
  out.completed_step_count = completed;
  // Both summaries read sessions.list() before take() moves the list into the response.
  out.summary = summarize_batch_response(status, stop_reason, completed, step_count, sessions.list());
  out.workflow_summary = build_workflow_summary(status, stop_reason, completed, step_count, results, sessions.list());
  out.sessions = std::move(sessions).take();
  out.steps = std::move(results);
  co_return LocalBridgeResponse{true, response_value(std::move(out)), std::nullopt};
}

}  // namespace tarmel::bridge::host::batch

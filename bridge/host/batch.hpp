#pragma once

// The batch runner: the steps of one "batch" request, one after the other through the
// extension, under one shared deadline, with references from a step to the results of
// earlier ones ($steps.<step>.<path>, $actions.<step>.<label>.<field>).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_map.hpp"
#include "json/error.hpp"
#include "json/value.hpp"
#include "protocol/local.hpp"

namespace tarmel::bridge::host::batch {

// Results of earlier steps by decimal index and by id: the data of the step results,
// which outlive the map. Found at once however many steps came before.
using StepOutputs = base::TextMap<const json::JsonValue*>;

// How a step reaches the extension: the step's request and its host wait.
using StepForwarder = std::function<boost::asio::awaitable<protocol::LocalBridgeResponse>(
    const protocol::LocalBridgeRequest&, std::uint64_t)>;

// ok false with INVALID_REQUEST only for an empty step list; otherwise ok true with
// the batch response as data, whatever the steps did. The deadline is the batch's
// timeoutMs, 120000 without one; each step's wait fits inside it (bridge/waits.hpp).
boost::asio::awaitable<protocol::LocalBridgeResponse> run_local_batch(const protocol::LocalBridgeBatchRequest& request,
                                                                      const StepForwarder& forward);

// The command with every reference replaced, or the message why not.
json::Result<protocol::LocalBridgeBatchCommand, std::string> resolve_batch_command(
    const protocol::LocalBridgeBatchCommand& command, const StepOutputs& outputs);
// Replaces references in place (objects in key order, arrays in order); a value put
// in is not looked at again. The first failure's message.
std::optional<std::string> resolve_dynamic_refs_in_value(json::JsonValue& value, const StepOutputs& outputs);
const json::JsonValue* value_at_dotted_path(const json::JsonValue& value, std::string_view path);
std::string normalize_action_label(std::string_view label);
const json::JsonValue* find_action_candidate_by_label(const json::JsonValue& step_output, std::string_view label);
bool batch_step_semantic_success(std::string_view kind, const protocol::LocalBridgeResponse& response);

// ---- results and their summaries

std::optional<protocol::LocalBridgeBatchSessionSummary> session_summary_from_value(const json::JsonValue& value);
// The step's own session: from its data's `session`, else from the data itself.
std::optional<protocol::LocalBridgeBatchSessionSummary> step_session(const json::JsonValue& data);

// The batch's session list: one entry per session id, in the order first seen. An entry
// is found by its id at once, so a batch whose every step names a new session costs
// the same per step however long the list has grown.
class BatchSessions {
 public:
  // Fills the absent fields of the entry with the same session id, else appends.
  void upsert(protocol::LocalBridgeBatchSessionSummary summary);
  // The step's session, then those of the data's `sessions`.
  void add_from_data(const json::JsonValue& data);

  const std::vector<protocol::LocalBridgeBatchSessionSummary>& list() const { return list_; }
  std::vector<protocol::LocalBridgeBatchSessionSummary> take() &&;

 private:
  std::vector<protocol::LocalBridgeBatchSessionSummary> list_;
  base::TextMap<std::size_t> at_;  // session id to its place in the list
};

// The step's session followed by those of its data's `sessions`, de-duplicated.
std::vector<protocol::LocalBridgeBatchSessionSummary> batch_sessions_from_data(const json::JsonValue& data);

std::vector<std::string> summarize_batch_step(std::string_view kind, bool success,
                                              const std::optional<json::JsonValue>& data,
                                              const std::optional<protocol::BridgeError>& error);
std::vector<std::string> summarize_batch_response(std::string_view status, std::string_view stop_reason,
                                                  std::uint32_t completed, std::uint32_t step_count,
                                                  const std::vector<protocol::LocalBridgeBatchSessionSummary>& sessions);
std::optional<std::string> next_action_from_step(const protocol::LocalBridgeBatchStepResult& step);
protocol::LocalBridgeWorkflowSummary build_workflow_summary(
    std::string_view status, std::string_view stop_reason, std::uint32_t completed, std::uint32_t step_count,
    const std::vector<protocol::LocalBridgeBatchStepResult>& steps,
    const std::vector<protocol::LocalBridgeBatchSessionSummary>& sessions);

}  // namespace tarmel::bridge::host::batch

#pragma once

// The checks a batch passes before it leaves the server: every step reference names
// an earlier step, and every step's limits are those of the single tools.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "mcp-server/front/error.hpp"
#include "protocol/local.hpp"

namespace tarmel::mcp {

// The first bad reference in step order, if any. The steps are not changed.
std::optional<McpServerError> validate_batch_dynamic_refs(const std::vector<protocol::LocalBridgeBatchStep>& steps);

// Walks one value (object members in key order, values only); the first bad reference.
std::optional<McpServerError> collect_and_check_refs(const json::JsonValue& value,
                                                     const std::set<std::string, std::less<>>& known,
                                                     std::string_view step_label);

// `$steps.<step>.<path>` or `$actions.<step>.<label>.<field>`, the step being an
// earlier step's id or position.
std::optional<McpServerError> check_dynamic_ref(std::string_view reference,
                                                const std::set<std::string, std::less<>>& known,
                                                std::string_view step_label);

// Brings each step's screens, time-outs and image limits into range, setting the
// defaults where they are unset.
void clamp_batch_steps_for_mcp(std::vector<protocol::LocalBridgeBatchStep>& steps);

}  // namespace tarmel::mcp

#pragma once

// The tool catalogue: the eighteen tools an agent can call, each with its description
// and the JSON Schema of its arguments. It is a constant: no option or setting
// changes it.

#include <array>
#include <string_view>

#include "json/value.hpp"

namespace tarmel::mcp {

inline constexpr std::size_t kToolCount = 18;

// The tool names in catalogue order.
extern const std::array<std::string_view, kToolCount> kToolNames;

// The descriptors {name, description, inputSchema} in catalogue order, built afresh.
json::JsonArray all_tool_descriptors();

}  // namespace tarmel::mcp

#pragma once

// The doctor's last check: start tarmel-mcp-server, ask for its tools, and compare
// them with the tools this build expects.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "cli/doctor.hpp"
#include "cli/failure.hpp"

namespace tarmel::cli {

// The two requests, each on its own line (118 bytes).
inline constexpr std::string_view kMcpProbeInput =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n"
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\",\"params\":{}}\n";

inline constexpr std::chrono::milliseconds kMcpProbeLimit{3000};

// Starts the program with three pipes, writes the two requests, closes its input and
// reads its output and errors together until it ends, for at most `limit` (a server
// still running then is killed and reaped). The tool names of the tools/list reply,
// in reply order.
Outcome<std::vector<std::string>> probe_mcp_tools(const std::string& program,
                                                  std::chrono::milliseconds limit = kMcpProbeLimit);

// The tool names in a server's standard output: the first line that is a JSON value
// with the integer id 2 is the tools/list reply.
Outcome<std::vector<std::string>> tool_names_from_output(std::string_view output);

// The "mcp_tools_list" check of the names a server listed.
DiagnosticCheck mcp_tools_diagnostic(const std::vector<std::string>& names);

// The whole check of the program at `program`: missing, failed probe, or the comparison.
DiagnosticCheck mcp_tools_check(const std::string& program);

}  // namespace tarmel::cli

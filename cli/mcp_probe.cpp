/*
 * Checks that a tarmel-mcp-server binary lists the tools this build expects. probe_mcp_tools
 * spawns it, sends the initialize and tools/list requests, closes its input and collects its
 * output under a time limit. tool_names_from_output picks the names out of the reply with id 2,
 * and mcp_tools_diagnostic compares them with kMcpToolNames. mcp_tools_check chains these and
 * turns every failure into a Failed check instead of an error.
 */
#include "cli/mcp_probe.hpp"

#include <unistd.h>

#include <algorithm>
#include <set>

#include "cli/install.hpp"
#include "cli/text.hpp"
#include "cli/mcp_config.hpp"
#include "json/reader.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace tarmel::cli {

namespace {

// What is kept of each output stream; a server that writes more is still drained.
constexpr std::size_t kKeepBytes = 8u << 20;

// Writes the whole request before the time limit starts.
Outcome<void> write_requests(int fd) {
  if (auto w = platform::write_all(fd, kMcpProbeInput); !w) return Failure(w.error().message);
  return {};
}

}  // namespace

Outcome<std::vector<std::string>> tool_names_from_output(std::string_view output) {
  // Invalid UTF-8 is converted lossily so that one bad byte does not stop the scan.
  const std::string text = platform::lossy_utf8(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line without a trailing newline is still examined.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Accepts CRLF line endings.
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto value = json::parse(line);
    // Lines that are not JSON, such as log text, are skipped.
    if (!value) continue;
    const json::JsonValue* id = value->find("id");
    // Only an unsigned integer 2 matches: the initialize reply (id 1) and a string id "2" are
    // skipped.
    if (!id || id->kind() != json::JsonValue::Kind::U64 || id->as_u64() != 2) continue;
    const json::JsonValue* result = value->find("result");
    const json::JsonValue* tools = result ? result->find("tools") : nullptr;
    // The first id-2 line decides; if it lacks a tools array no later line is tried.
    if (!tools || !tools->is_array()) return Failure("tools/list response did not include tools[]");
    std::vector<std::string> names;
    for (const json::JsonValue& tool : tools->as_array()) {
      const json::JsonValue* name = tool.find("name");
      // Entries without a string name are dropped silently.
      if (name && name->is_string()) names.emplace_back(name->as_string());
    }
    return names;
  }
  return Failure("tools/list response was not observed");
}

Outcome<std::vector<std::string>> probe_mcp_tools(const std::string& program, std::chrono::milliseconds limit) {
  auto child = platform::spawn(platform::SpawnOptions{{program}, false, std::nullopt});
  if (!child) return Failure(child.error().message);
  if (auto w = write_requests(child->stdin_fd()); !w) return w.take_error();
  // Closing the input tells the server no more requests follow, so it can finish and exit.
  child->close_stdin();
  // Standard output and standard error are read together, so a server that fills one
  // pipe while we wait on the other cannot stall; one that outlives the limit is
  // killed and reaped, never left running.
  auto done = child->communicate("", limit, kKeepBytes);
  if (!done) return Failure(done.error().message);
  // A timed-out run is reported without its output.
  if (done->timed_out()) return Failure("deadline has elapsed");
  if (!done->status->success()) {
    std::string err = platform::lossy_utf8(done->err);
    // Standard error that reaches the 8 MiB keep limit may have been truncated, so it is marked.
    if (done->err.size() >= kKeepBytes) err += " [cut]";
    return Failure("process exited with " + done->status->text() + "; stderr=" + err);
  }
  return tool_names_from_output(done->out);
}

DiagnosticCheck mcp_tools_diagnostic(const std::vector<std::string>& names) {
  // Sets collapse duplicates while count uses names.size(): nineteen names with one repeated
  // report 19 tools yet still pass.
  const std::set<std::string> listed(names.begin(), names.end());
  const std::set<std::string> expected(kMcpToolNames.begin(), kMcpToolNames.end());
  std::vector<std::string> missing, unexpected;
  for (const std::string& name : expected)
    if (!listed.contains(name)) missing.push_back(name);
  for (const std::string& name : listed)
    if (!expected.contains(name)) unexpected.push_back(name);
  // The safe set (listed by default) and the full set (with advanced tools exposed)
  // are the same here.
  const std::string count = std::to_string(names.size());
  const std::string safe = std::to_string(expected.size());
  const std::string full = safe;
  if (missing.empty() && unexpected.empty())
    return DiagnosticCheck{"mcp_tools_list", bridge::DiagnosticStatus::Ok,
                           "tools/list ok: " + count + " tools (default safe=" + safe + ", full=" + full +
                               " with TARMEL_EXPOSE_ADVANCED=1)",
                           std::nullopt};
  return DiagnosticCheck{"mcp_tools_list", bridge::DiagnosticStatus::Failed,
                         "tools/list mismatch: got " + count + " tools, expected " + safe +
                             " safe tools by default or " + full + " full tools with advanced enabled; missing_safe=[" +
                             joined(missing, ", ") + "] unexpected=[" + joined(unexpected, ", ") + "]",
                         "Check that tarmel-mcp-server and tarmel-web were built from the same revision."};
}

DiagnosticCheck mcp_tools_check(const std::string& program) {
  // Checked first so a missing binary gives a build hint instead of a spawn error.
  if (!exists_following_links(program))
    return DiagnosticCheck{"mcp_tools_list", bridge::DiagnosticStatus::Failed,
                           "MCP server binary missing: " + platform::lossy_utf8(program),
                           "Build tarmel-mcp-server or pass --mcp-server-path."};
  auto names = probe_mcp_tools(program);
  if (!names)
    return DiagnosticCheck{"mcp_tools_list", bridge::DiagnosticStatus::Failed,
                           "tools/list failed: " + names.error().chain(), "Check MCP server path and logs."};
  return mcp_tools_diagnostic(*names);
}

}  // namespace tarmel::cli

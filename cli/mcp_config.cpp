/*
 * Builds the report an MCP client needs to launch tarmel-mcp-server over stdio, with ready-made
 * snippets for Claude Desktop and a generic client, and prints either the whole report or the
 * Claude snippet alone.
 */
#include "cli/mcp_config.hpp"

#include <filesystem>

#include "cli/commands.hpp"
#include "cli/install.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace tarmel::cli {

namespace {

using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

JsonValue object_of(std::vector<json::JsonMember> members) {
  return JsonValue(JsonObject::from_members(std::move(members)));
}

// A new value at each call, so the report and each snippet own their own env object.
JsonValue advanced_env() { return object_of({{"TARMEL_EXPOSE_ADVANCED", JsonValue("1")}}); }

}  // namespace

McpConfigReport mcp_config_report(std::string command) {
  McpConfigReport r;
  r.command = std::move(command);
  r.env = advanced_env();
  for (std::string_view name : kMcpToolNames) r.tools.emplace_back(name);
  JsonValue server =
      object_of({{"args", JsonValue(JsonArray())}, {"command", JsonValue(r.command)}, {"env", advanced_env()}});
  // The server entry sits under mcpServers, keyed by kMcpServerName.
  JsonValue claude = object_of({{"mcpServers", object_of({{std::string(kMcpServerName), std::move(server)}})}});
  JsonValue generic = object_of({{"args", JsonValue(JsonArray())},
                                 {"command", JsonValue(r.command)},
                                 {"env", advanced_env()},
                                 {"name", JsonValue(kMcpServerName)},
                                 {"transport", JsonValue("stdio")}});
  r.client_snippets = object_of({{"claudeDesktop", std::move(claude)}, {"genericStdio", std::move(generic)}});
  return r;
}

Outcome<void> run_mcp_config(const Command::McpConfig& c) {
  auto exe = platform::current_exe();
  if (!exe) return Failure(exe.error().message);
  std::string path =
      c.server_path ? c.server_path->string() : (std::filesystem::path(*exe).parent_path() / "tarmel-mcp-server").string();
  // A server not built yet is still named: the configuration may be written first.
  if (auto canonical = canonical_path(path)) path = std::move(*canonical);
  const McpConfigReport report = mcp_config_report(platform::lossy_utf8(path));
  if (c.format == "json") return write_stdout(json::to_pretty(report) + "\n");
  if (c.format == "claude") {
    // Never null: mcp_config_report always sets claudeDesktop.
    const JsonValue* claude = report.client_snippets.find("claudeDesktop");
    return write_stdout(json::to_pretty(*claude) + "\n");
  }
  // Any other format fails after the report is built, with nothing printed.
  return Failure("unsupported MCP config format '" + c.format + "', expected json or claude");
}

}  // namespace tarmel::cli

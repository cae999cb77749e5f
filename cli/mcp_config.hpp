#pragma once

// mcp-config: how an MCP client starts tarmel-mcp-server, as a full report or as the
// entry of a Claude Desktop configuration file. It only prints.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/failure.hpp"
#include "json/record.hpp"

namespace tarmel::cli {

// The tools this build's MCP server offers, in its catalogue order.
inline constexpr std::array<std::string_view, 18> kMcpToolNames = {
    "web_read_rendered_page",      "web_continue_rendered_page", "web_get_actionable_elements",
    "web_get_page_regions",        "web_perform_browser_action", "web_wait_for_visual_change",
    "web_scroll_rendered_page",    "web_run_batch",              "web_close_read_session",
    "web_list_read_sessions",      "web_diagnose_browser_bridge", "web_search_rendered",
    "web_download_page_images",    "web_capture_screenshot",     "web_list_tabs",
    "web_bind_tab",                "web_unbind_tab",             "web_get_search_suggestions",
};

inline constexpr std::string_view kMcpServerName = "tarmel_ai_online";

struct McpConfigReport {
  std::string schema_version = "tarmel.r5_mcp_config.v1";
  std::string server_name{kMcpServerName};
  std::string transport = "stdio";
  std::string command;
  std::vector<std::string> args;
  json::JsonValue env;
  std::vector<std::string> tools;
  // Free objects: their keys are written in sorted order at every level.
  json::JsonValue client_snippets;

  friend bool operator==(const McpConfigReport&, const McpConfigReport&) = default;
};

constexpr auto json_description(json::tag<McpConfigReport>) {
  using json::key;
  using R = McpConfigReport;
  return json::record<R>("McpConfigReport", key("schemaVersion", &R::schema_version),
                         key("serverName", &R::server_name), key("transport", &R::transport),
                         key("command", &R::command), key("args", &R::args), key("env", &R::env),
                         key("tools", &R::tools), key("clientSnippets", &R::client_snippets));
}

// The report for the server at `command` (its path as text).
McpConfigReport mcp_config_report(std::string command);

Outcome<void> run_mcp_config(const Command::McpConfig& command);

}  // namespace tarmel::cli

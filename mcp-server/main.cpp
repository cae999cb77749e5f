// tarmel-mcp-server: the browser tools for MCP clients, over JSON-RPC on stdio.

#include <csignal>
#include <cstdio>
#include <span>
#include <string>

#include "json/kept.hpp"
#include "mcp-server/server.hpp"

int main(int argc, char** argv) {
  tarmel::json::keep_large_message_memory();
  // A closed client is an error value of the write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  const auto config = tarmel::mcp::ServerConfig::from_env_and_args(
      std::span<const char* const>(const_cast<const char* const*>(argv), static_cast<std::size_t>(argc)));
  auto served = tarmel::mcp::serve_stdio(0, 1, config);
  if (!served) {
    const std::string line = "Error: " + served.error() + "\n";
    std::fputs(line.c_str(), stderr);
    return 1;
  }
  return 0;
}

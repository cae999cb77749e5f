// tarmel-mcp-server: the browser tools for MCP clients, over JSON-RPC on stdio.

#include <csignal>
#include <cstdio>
#include <span>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>  // __GLIBC__ comes with the headers above
#endif

#include "mcp-server/server.hpp"

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Large messages come and go for as long as the program runs: keep the memory of one
  // for the next rather than hand it back to the system and fault it in again (blocks
  // up to 32 MiB come from the heap, and up to 128 MiB of free heap is kept).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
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

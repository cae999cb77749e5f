#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto outcome = tarmel::cli::parse_command_line(args);
  if (auto* exit = std::get_if<tarmel::cli::ParseExit>(&outcome)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fputs(exit->err.c_str(), stderr);
    return exit->status;
  }
  return 0;
}

// tarmel-web: one command per run. Exit status 0 on success, 1 when the command fails,
// 2 when the command line is rejected (help and version exit 0).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/commands.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

int main(int argc, char** argv) {
  tarmel::platform::ignore_sigpipe();
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto outcome = tarmel::cli::parse_command_line(args);
  if (auto* exit = std::get_if<tarmel::cli::ParseExit>(&outcome)) {
    if (!exit->out.empty() && !tarmel::cli::write_stdout(exit->out).ok()) return 1;
    std::fputs(exit->err.c_str(), stderr);
    return exit->status;
  }
  auto done = tarmel::cli::run_command(std::get<tarmel::cli::Cli>(outcome).command);
  if (done.ok()) return 0;
  // The error may quote the extension or the page; it reaches the terminal without
  // control characters.
  const std::string report = tarmel::platform::terminal_text(done.error().report());
  std::fwrite(report.data(), 1, report.size(), stderr);
  return 1;
}

#pragma once

// Runs one parsed command to its end: the checks of its options, the bridge request,
// and what it prints on standard output.

#include "cli/command_line.hpp"
#include "cli/failure.hpp"

namespace tarmel::cli {

Outcome<void> run_command(const Command& command);

// Writes all of text to standard output; a failed write is the command's failure.
Outcome<void> write_stdout(std::string_view text);

}  // namespace tarmel::cli

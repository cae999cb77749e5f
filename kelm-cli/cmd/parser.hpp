#pragma once

// kelm-cli's command-line parser: words against the command tree, and the help texts.

#include <string>
#include <vector>

#include "kelm-cli/cmd/command.hpp"

namespace kelm::cmd {

// What the command line asks for.
struct ParseOutcome {
  enum class Kind { Run, Help, Version };
  Kind kind = Kind::Run;
  // Run: the command and its values. Help: the command whose help to print (its path).
  Invocation invocation;
};

// Parses the words after the program name against the tree. Unknown commands or
// flags, wrong argument counts, bad values and missing required flags are errors with
// the parser's texts. A group given no subcommand asks for its help.
Result<ParseOutcome> Parse(const Command& root, const std::vector<std::string>& args);

// The help of the command at `path` (names below the root).
std::string HelpText(const Command& root, const std::vector<std::string>& path);

// The command at `path`, or null.
const Command* Find(const Command& root, const std::vector<std::string>& path);

}  // namespace kelm::cmd

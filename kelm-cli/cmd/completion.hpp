#pragma once

// Shell completion scripts for bash, zsh, fish and PowerShell, made from the command tree.

#include <string>

#include "kelm-cli/cmd/command.hpp"

namespace kelm::cmd {

// Completion scripts made from the tree: commands, flags and argument values, each
// with its help text as description.
std::string BashCompletion(const Command& root);
std::string ZshCompletion(const Command& root);
std::string FishCompletion(const Command& root);
std::string PowerShellCompletion(const Command& root);

}  // namespace kelm::cmd

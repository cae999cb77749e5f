#pragma once

// The command tree as data: every command with its use line, help texts, arguments,
// flags and run step. The parser, the help texts and the completion scripts are all
// made from this one declaration, so they cannot drift apart.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "kelm-cli/internal/error.hpp"

namespace kelm::cmdutil {
struct Factory;
}

namespace kelm::cmd {

enum class FlagType { Bool, String, Int };

struct FlagSpec {
  std::string name;  // without the leading "--"
  FlagType type = FlagType::String;
  std::string default_value;  // as text: "true" or "false" for a bool, digits for an int
  std::string help;
  bool required = false;  // the parser refuses the command without it
  bool hidden = false;    // accepted but left out of the help and the completions
};

// What a command accepts after its name.
enum class ArgRule {
  None,        // no argument: any word is an error
  Any,         // any words, handed to the run step (which may ignore them)
  ExactlyOne,  // exactly one, and one of `valid` when that list is not empty
};

using FlagValue = std::variant<bool, std::string, std::int64_t>;

struct Command;

// One parsed command line, as the run step sees it.
struct Invocation {
  const Command* root = nullptr;
  const Command* command = nullptr;
  std::vector<std::string> path;  // names from the root down to the command
  std::vector<std::string> args;
  std::map<std::string, FlagValue> flags;  // every declared flag, given or default
  std::set<std::string> given;             // the flags given on the command line

  bool Bool(const std::string& name) const;
  std::string String(const std::string& name) const;
  std::int64_t Int(const std::string& name) const;
};

using RunStep = std::function<Status(const Invocation&)>;

struct Command {
  std::string use;  // "call <method>"; the name is its first word
  std::string short_help;
  std::string long_help;
  ArgRule args = ArgRule::None;
  std::vector<std::string> valid_args;
  std::vector<FlagSpec> flags;
  RunStep run;  // none: a group, which prints its help
  std::vector<Command> children;

  std::string Name() const { return use.substr(0, use.find(' ')); }
  const Command* Child(const std::string& name) const;
};

}  // namespace kelm::cmd

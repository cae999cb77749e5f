#pragma once

// Shortcuts are declared as data, one record per command ("group +list", ...), and turned
// into commands of the tree by one framework: the flags, the required-flag check, the
// login and the handler call are the same for all of them.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kelm-cli/cmd/command.hpp"
#include "kelm-cli/internal/client/client.hpp"
#include "kelm-cli/internal/cmdutil/factory.hpp"
#include "kelm-cli/internal/error.hpp"

namespace kelm::shortcuts::common {

enum class Risk { Read, Write, HighRiskWrite };

struct Flag {
  Flag(std::string name, std::string type, std::string def, std::string desc, bool hidden = false,
       bool required = false)
      : Name(std::move(name)), Type(std::move(type)), Default(std::move(def)), Desc(std::move(desc)),
        Hidden(hidden), Required(required) {}

  std::string Name;
  std::string Type;     // "string", "bool" or "int"; any other registers nothing
  std::string Default;  // as is for strings, "true" for a true bool; ignored for ints
  std::string Desc;
  bool Hidden = false;
  bool Required = false;  // checked for string flags only, by the framework
  std::vector<std::string> Enum;
};

struct RuntimeContext {
  std::map<std::string, cmd::FlagValue> Flags;  // every declared flag; --json is not in it
  cmdutil::Factory* Factory = nullptr;
  client::KelmClient Client;
  bool JSONOutput = false;
};

using Handler = std::function<Status(const RuntimeContext&)>;

struct Shortcut {
  std::string Service;
  std::string Command;  // "+list"
  std::string Short;
  std::string Long;
  common::Risk Risk = Risk::Read;
  std::vector<Flag> Flags;
  Handler Execute;
};

// The command for one record: --json first, then the record's flags in order.
cmd::Command NewShortcutCmd(cmdutil::Factory& f, const Shortcut& s);

// Adds one command per record under the service command, in order.
void Register(cmd::Command& service, cmdutil::Factory& f, const std::vector<Shortcut>& shortcuts);

std::string FlagStr(const RuntimeContext& rc, const std::string& name);
bool FlagBool(const RuntimeContext& rc, const std::string& name);
std::int64_t FlagInt(const RuntimeContext& rc, const std::string& name);

// The handler of a shortcut whose remote work this build does not have yet.
Handler NotBuilt(std::string label);

}  // namespace kelm::shortcuts::common

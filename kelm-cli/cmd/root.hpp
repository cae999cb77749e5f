#pragma once

// The kelm-cli command tree and its entry points.

#include <string>
#include <vector>

#include "kelm-cli/cmd/command.hpp"
#include "kelm-cli/internal/cmdutil/factory.hpp"

namespace kelm::cmd {

// Runs one command line and gives the exit code.
int Execute(int argc, char** argv);
// The same with given streams and builders (args: the words after the program name).
int Run(cmdutil::Factory& f, const std::vector<std::string>& args);

// The whole tree.
Command NewRootCmd(cmdutil::Factory& f);

// The commands under the root, in the order they are added.
Command newCmdConfig(cmdutil::Factory& f);
Command newCmdAuth(cmdutil::Factory& f);
Command newCmdAPI(cmdutil::Factory& f);
Command newCmdDoctor(cmdutil::Factory& f);
Command newCmdCompletion(cmdutil::Factory& f);
Command newCmdHelp();
using RegisterFn = void (*)(Command&, cmdutil::Factory&);
Command newServiceCmd(const std::string& service, const std::string& short_help, RegisterFn reg, cmdutil::Factory& f);

// The run steps of the local commands.
Status runShow(cmdutil::Factory& f, bool json);
Status runDoctor(cmdutil::Factory& f);

}  // namespace kelm::cmd

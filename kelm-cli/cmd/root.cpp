/*
 * Assembles the kelm-cli command tree and drives a single run. Run starts the update check, builds
 * the tree and parses the words. It then prints the version, prints help, or calls the chosen
 * command's run step. Parse errors and run errors go to the error stream and become an exit code
 * through output::ExitCodeOf. Execute prepares the process and the default streams, then passes
 * the words after the program name to Run, which can also be called with other streams.
 */
#include "kelm-cli/cmd/root.hpp"

#include "kelm-cli/cmd/parser.hpp"
#include "kelm-cli/internal/build/build.hpp"
#include "kelm-cli/internal/output/output.hpp"
#include "kelm-cli/internal/update/update.hpp"
#include "kelm-cli/shortcuts/group/group.hpp"
#include "kelm-cli/shortcuts/note/note.hpp"
#include "kelm-cli/shortcuts/topic/topic.hpp"
#include "kelm-cli/shortcuts/user/user.hpp"
#include "platform/process.hpp"

namespace kelm::cmd {

// The children's order shapes only the tree; HelpText sorts subcommands by name when listing them.
Command NewRootCmd(cmdutil::Factory& f) {
  Command root;
  root.use = "kelm-cli";
  root.short_help = "Knowledge community (Kelm) CLI";
  root.long_help =
      "kelm-cli — a command-line interface for Kelm (kelm).\n\nGetting started:\n"
      "  kelm-cli auth login       # Authenticate your account\n"
      "  kelm-cli group +list      # List your groups\n"
      "  kelm-cli api list         # Show all available MCP tools";
  root.children.push_back(newCmdConfig(f));
  root.children.push_back(newCmdAuth(f));
  root.children.push_back(newCmdAPI(f));
  root.children.push_back(newCmdDoctor(f));
  root.children.push_back(newCmdCompletion(f));
  // Each service group receives its shortcuts from its RegisterShortcuts function, which is handed
  // the group command to fill.
  root.children.push_back(newServiceCmd("group", "Manage knowledge groups (Kelm)", shortcuts::group::RegisterShortcuts, f));
  root.children.push_back(newServiceCmd("topic", "Manage topics (主题)", shortcuts::topic::RegisterShortcuts, f));
  root.children.push_back(newServiceCmd("note", "Manage personal notes (笔记)", shortcuts::note::RegisterShortcuts, f));
  root.children.push_back(newServiceCmd("user", "User profile commands", shortcuts::user::RegisterShortcuts, f));
  root.children.push_back(newCmdHelp());
  return root;
}

// ArgRule::Any lets any words through the generic argument check. Parse catches `help` first and
// requires its words to name a command through Find.
Command newCmdHelp() {
  Command c;
  c.use = "help [command]";
  c.short_help = "Help about any command";
  c.long_help = "Help provides help for any command in the application.\n"
                "Type kelm-cli help [path to command] for full details.";
  c.args = ArgRule::Any;
  return c;  // the parser answers it with the named command's help
}

int Run(cmdutil::Factory& f, const std::vector<std::string>& args) {
  // The check starts before parsing so it can proceed while the command runs. Its result is read
  // only after a successful run.
  auto check = update::CheckAsync();
  Command root = NewRootCmd(f);
  auto parsed = Parse(root, args);
  if (!parsed.ok()) {
    // Parse errors go to the error stream only; nothing is written to standard output.
    output::PrintError(*f.IO.ErrOut, parsed.error());
    return output::ExitCodeOf(parsed.error());
  }
  switch (parsed->kind) {
    case ParseOutcome::Kind::Version:
      (void)f.IO.Out->Write("kelm-cli version " + std::string(build::Version) + "\n");
      return output::ExitOK;
    case ParseOutcome::Kind::Help:
      (void)f.IO.Out->Write(HelpText(root, parsed->invocation.path));
      return output::ExitOK;
    case ParseOutcome::Kind::Run: break;
  }
  const Invocation& inv = parsed->invocation;
  // run is called without a null check because Parse returns Kind::Run only for commands that have
  // one.
  if (auto st = inv.command->run(inv); !st.ok()) {
    output::PrintError(*f.IO.ErrOut, st.error());
    return output::ExitCodeOf(st.error());
  }
  // Only a check that has already finished is read; a running one is abandoned.
  if (auto latest = check->TryGet(); latest && !latest->empty()) update::PrintNotice(*f.IO.ErrOut, *latest);
  return output::ExitOK;
}

int Execute(int argc, char** argv) {
  // SIGPIPE is ignored, so writing into a closed pipe (e.g. output piped to `head`) gives a write
  // error instead of ending the process.
  tarmel::platform::ignore_sigpipe();
  cmdutil::Factory f = cmdutil::NewDefault(cmdutil::DefaultIOStreams());
  // argv[0] is dropped; Parse sees only the words after the program name.
  std::vector<std::string> args(argv + 1, argv + argc);
  return Run(f, args);
}

}  // namespace kelm::cmd

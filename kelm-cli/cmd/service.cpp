/*
 * Builds a service group command. The given register function adds its children, and its own run
 * step lists them. That run step sorts the children by name and writes, for each, the service
 * name, its padded `use` and its short help to the error stream. It then returns success.
 */
#include <algorithm>

#include "kelm-cli/cmd/root.hpp"
#include "kelm-cli/internal/output/output.hpp"

namespace kelm::cmd {

Command newServiceCmd(const std::string& service, const std::string& short_help, RegisterFn reg,
                      cmdutil::Factory& f) {
  Command c;
  c.use = service + " <shortcut>";
  c.short_help = short_help;
  // Words that name no shortcut are left to the run step, which lists the shortcuts.
  c.args = ArgRule::Any;
  // The closure keeps a raw pointer, so the Factory must outlive the command tree.
  cmdutil::Factory* factory = &f;
  c.run = [factory, service](const Invocation& inv) -> Status {
    std::vector<const Command*> subs;
    for (const auto& s : inv.command->children) subs.push_back(&s);
    std::sort(subs.begin(), subs.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    std::string out = "Use one of the following shortcuts:\n\n";
    // `use` is shown rather than Name, so any argument pattern a shortcut declares appears in the
    // list.
    for (const auto* s : subs) out += "  " + service + " " + output::PadRunes(s->use, 20) + " " + s->short_help + "\n";
    out += "\n";
    (void)factory->IO.ErrOut->Write(out);
    return {};
  };
  // reg runs after the run step is set and receives the same Factory, so shortcuts can capture it
  // too.
  reg(c, f);
  return c;
}

}  // namespace kelm::cmd

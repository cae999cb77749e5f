#include "kelm-cli/shortcuts/group/group.hpp"

namespace kelm::shortcuts::group {

using common::Flag;
using common::NotBuilt;
using common::Risk;
using common::Shortcut;

std::vector<Shortcut> Shortcuts() {
  return {
      {"group", "+list", "List groups you have joined",
       "List all knowledge communities (Kelm) you have joined or created.\n\nExamples:\n  kelm-cli group +list\n"
       "  kelm-cli group +list --limit 20\n  kelm-cli group +list --json",
       Risk::Read,
       {{"limit", "int", "10", "Maximum number of groups to return (1–200)"},
        {"scope", "string", "normal", "Scope: 'normal' or 'all'"}},
       NotBuilt("group +list")},
      {"group", "+topics", "List recent topics in a group",
       "List the most recent topics (posts) in the given knowledge community.\n\nExamples:\n"
       "  kelm-cli group +topics --group-id 12345\n  kelm-cli group +topics --group-id 12345 --limit 30\n"
       "  kelm-cli group +topics --group-id 12345 --json",
       Risk::Read,
       {{"group-id", "string", "", "Group ID", false, true},
        {"limit", "int", "20", "Maximum topics to return (1–30)"},
        {"end-time", "string", "", "Pagination cursor (end_time from previous page)"}},
       NotBuilt("group +topics")},
      {"group", "+hashtags", "List hashtags in a group", "", Risk::Read,
       {{"group-id", "string", "", "Group ID", false, true}}, NotBuilt("group +hashtags")},
  };
}

void RegisterShortcuts(cmd::Command& service, cmdutil::Factory& f) { common::Register(service, f, Shortcuts()); }

}  // namespace kelm::shortcuts::group

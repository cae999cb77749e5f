#include "kelm-cli/shortcuts/user/user.hpp"

namespace kelm::shortcuts::user {

using common::Flag;
using common::NotBuilt;
using common::Risk;
using common::Shortcut;

std::vector<Shortcut> Shortcuts() {
  return {
      {"user", "+info", "Show the current user's profile", "", Risk::Read, {}, NotBuilt("user +info")},
      {"user", "+footprints", "List your recent topics across all groups",
       "List the topics you have recently visited or interacted with, across all groups.\n\nExamples:\n"
       "  kelm-cli user +footprints\n  kelm-cli user +footprints --limit 30\n  kelm-cli user +footprints --json",
       Risk::Read,
       {{"limit", "int", "20", "Maximum number of topics to return (1–30)"},
        {"end-time", "string", "", "Pagination cursor (end_time from previous page)"}},
       NotBuilt("user +footprints")},
      {"user", "+nps", "Submit an NPS feedback score",
       "Submit an NPS (Net Promoter Score) feedback to Kelm.\n\nScore must be between 1 and 10. A suggestion is "
       "required.\n\nExamples:\n  kelm-cli user +nps --score 9 --suggestion \"希望增加更多互动功能\"\n"
       "  kelm-cli user +nps --score 7 --suggestion \"希望增加更多分享功能\" --json",
       Risk::Write,
       {{"score", "int", "0", "NPS score (1–10)", false, true},
        {"suggestion", "string", "", "Feedback suggestion", false, true}},
       NotBuilt("user +nps")},
  };
}

void RegisterShortcuts(cmd::Command& service, cmdutil::Factory& f) { common::Register(service, f, Shortcuts()); }

}  // namespace kelm::shortcuts::user

#pragma once

// The user shortcuts.

#include <vector>

#include "kelm-cli/cmd/command.hpp"
#include "kelm-cli/internal/cmdutil/factory.hpp"
#include "kelm-cli/shortcuts/common/shortcut.hpp"

namespace kelm::shortcuts::user {

// The records of the user shortcuts, in their fixed order.
std::vector<common::Shortcut> Shortcuts();
void RegisterShortcuts(cmd::Command& service, cmdutil::Factory& f);

}  // namespace kelm::shortcuts::user

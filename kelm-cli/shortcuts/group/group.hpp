#pragma once

// The group shortcuts.

#include <string>
#include <vector>

#include "kelm-cli/cmd/command.hpp"
#include "kelm-cli/internal/cmdutil/factory.hpp"
#include "kelm-cli/shortcuts/common/shortcut.hpp"

namespace kelm::shortcuts::group {

// The records of the group shortcuts, in their fixed order.
std::vector<common::Shortcut> Shortcuts();
void RegisterShortcuts(cmd::Command& service, cmdutil::Factory& f);

}  // namespace kelm::shortcuts::group

#pragma once

// The note shortcuts, and what an edit keeps of a note.

#include <string>
#include <vector>

#include "kelm-cli/cmd/command.hpp"
#include "kelm-cli/internal/cmdutil/factory.hpp"
#include "kelm-cli/shortcuts/common/shortcut.hpp"

namespace kelm::shortcuts::note {

// The records of the note shortcuts, in their fixed order.
std::vector<common::Shortcut> Shortcuts();
void RegisterShortcuts(cmd::Command& service, cmdutil::Factory& f);

// What an edit keeps of the current note.
struct NoteFields {
  std::string Text;
  std::vector<std::string> ImageIDs;
};
NoteFields extractNoteFields(const common::JsonValue& payload);

}  // namespace kelm::shortcuts::note

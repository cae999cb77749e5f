#include "kelm-cli/shortcuts/note/note.hpp"

namespace kelm::shortcuts::note {

using common::Flag;
using common::NotBuilt;
using common::Risk;
using common::Shortcut;

std::vector<Shortcut> Shortcuts() {
  const Flag note_id{"note-id", "string", "", "Note ID", false, true};
  return {
      {"note", "+create", "Create a personal note",
       "Create a personal note with optional images.\n\nExamples:\n  kelm-cli note +create --text \"记得明天更新周报\"\n"
       "  kelm-cli note +create --text \"灵感记录\" --files idea.jpg,sketch.png",
       Risk::Write,
       {{"text", "string", "", "Note content", false, true},
        {"files", "string", "", "Comma-separated image paths to upload (images only, no files)"}},
       NotBuilt("note +create")},
      {"note", "+list", "List your personal notes",
       "List your personal notes, newest first.\n\nExamples:\n  kelm-cli note +list\n  kelm-cli note +list --limit 30\n"
       "  kelm-cli note +list --json",
       Risk::Read,
       {{"limit", "int", "20", "Maximum number of notes to return (1–30)"},
        {"end-time", "string", "", "Pagination cursor (end_time from previous page)"}},
       NotBuilt("note +list")},
      {"note", "+detail", "Show full details of a note",
       "Show the full content and metadata of a note.\n\nExamples:\n  kelm-cli note +detail --note-id 158148418242\n"
       "  kelm-cli note +detail --note-id 158148418242 --json",
       Risk::Read, {note_id}, NotBuilt("note +detail")},
      {"note", "+edit", "Edit an existing note",
       "Edit a note's text and/or images. Unmodified fields are preserved.\n\nExamples:\n"
       "  kelm-cli note +edit --note-id 123 --text \"新内容\"\n  kelm-cli note +edit --note-id 123 --files new.jpg\n"
       "  kelm-cli note +edit --note-id 123 --clear-files",
       Risk::Write,
       {note_id,
        {"text", "string", "", "New text content (omit to keep current)"},
        {"files", "string", "", "Comma-separated image paths to replace attachments"},
        {"clear-files", "bool", "false", "Remove all images"}},
       NotBuilt("note +edit")},
      {"note", "+delete", "Delete a note",
       "Delete a personal note permanently.\n\nExamples:\n  kelm-cli note +delete --note-id 158148418242",
       Risk::HighRiskWrite, {note_id}, NotBuilt("note +delete")},
  };
}

void RegisterShortcuts(cmd::Command& service, cmdutil::Factory& f) { common::Register(service, f, Shortcuts()); }

}  // namespace kelm::shortcuts::note

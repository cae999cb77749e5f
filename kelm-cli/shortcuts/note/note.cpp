/*
 * Implements the personal note commands. Create and list go through dedicated tools, while detail,
 * edit and delete address /v2/notes/<id> through the generic call_kelm_api tool. Edit is a
 * read-modify-write: fetch reads the current note, extractNoteFields keeps its text and image ids,
 * and the PUT body carries those back unless flags replace them. Uploads run before the write
 * call, so a failed upload stops the command before anything is created or changed.
 */
#include "kelm-cli/shortcuts/note/note.hpp"

namespace kelm::shortcuts::note {

using namespace common;

namespace {

// The note id goes through PathSegment before it is joined into the path that fetch, edit and
// remove use.
std::string note_path(const RuntimeContext& rc) { return "/v2/notes/" + PathSegment(FlagStr(rc, "note-id")); }

Status create(const RuntimeContext& rc) {
  // Only ImageIDs is read from the upload result; the note request carries no file ids.
  auto up = UploadFiles(rc, /*note_mode=*/true);
  if (!up.ok()) return Error::Wrap("upload", up.error());
  std::vector<tarmel::json::JsonMember> args{{"text", JsonValue(FlagStr(rc, "text"))}};
  // image_ids is left out entirely when nothing was uploaded, rather than sent as an empty list.
  if (!up->ImageIDs.empty()) args.push_back({"image_ids", TextList(up->ImageIDs)});
  auto payload = rc.Call("create_note", Object(std::move(args)));
  if (!payload.ok()) return Error::Wrap("create_note", payload.error());
  return PrintWritten(rc, "✓ Note created", *payload);
}

Status list(const RuntimeContext& rc) {
  auto user = CurrentUserID(rc);
  if (!user.ok()) return user.error();
  auto payload = rc.Call("get_user_notes", PagedArgs(rc, {"user_id", JsonValue(*user)}, 20));
  if (!payload.ok()) return Error::Wrap("get_user_notes", payload.error());
  return PrintListing(rc, *payload, extractList(*payload, "notes"), {"NOTE ID", "CONTENT", "CREATED AT"},
                      [](const JsonValue& n) {
                        return std::vector<std::string>{strField(n, "note_id"), truncate(strFieldNotNil(n, "text"), 60),
                                                        strField(n, "create_time")};
                      });
}

Result<JsonValue> fetch(const RuntimeContext& rc) {
  auto payload = rc.Call("call_kelm_api", APIArgs("GET", note_path(rc)));
  if (!payload.ok()) return Error::Wrap("get note", payload.error());
  return payload;
}

Status detail(const RuntimeContext& rc) {
  auto payload = fetch(rc);
  if (!payload.ok()) return payload.error();
  // The note is shown unwrapped when the reply holds a nested "note" map; otherwise the whole
  // payload is printed.
  const JsonValue* note = FindNestedMap(*payload, "note");
  return PrintJSON(rc, note != nullptr ? *note : *payload);
}

Status edit(const RuntimeContext& rc) {
  // Flag checks run before the fetch, so a rejected flag combination costs no remote call.
  if (auto st = CheckEditFlags(rc); !st.ok()) return st;
  const std::string text_flag = FlagStr(rc, "text");
  const std::string files = FlagStr(rc, "files");
  const bool clear = FlagBool(rc, "clear-files");

  auto current = fetch(rc);
  if (!current.ok()) return current.error();
  const NoteFields fields = extractNoteFields(*current);
  // An empty --text keeps the stored text; if both are empty the edit stops with an error before
  // any upload.
  const std::string text = text_flag.empty() ? fields.Text : text_flag;
  if (text.empty()) return Error::New("笔记文本不能为空");

  // The whole record goes back: the images the user did not replace are sent again.
  std::vector<tarmel::json::JsonMember> req{{"text", JsonValue(text)}};
  // Image handling, in priority order: --files uploads a new set and replaces the old one,
  // --clear-files sends an empty list, and otherwise the current ids are sent again. Example: a
  // note with images a and b edited with only --text sends the text plus [a,b]; a note with no
  // images omits image_ids.
  if (!files.empty()) {
    auto up = UploadFiles(rc, /*note_mode=*/true);
    if (!up.ok()) return Error::Wrap("upload", up.error());
    req.push_back({"image_ids", TextList(up->ImageIDs)});
  } else if (clear) {
    req.push_back({"image_ids", TextList({})});
  } else if (!fields.ImageIDs.empty()) {
    req.push_back({"image_ids", TextList(fields.ImageIDs)});
  }
  auto payload = rc.Call("call_kelm_api", APIArgs("PUT", note_path(rc), Object(std::move(req))));
  if (!payload.ok()) return Error::Wrap("update note", payload.error());
  return PrintWritten(rc, "✓ Note updated", *payload);
}

Status remove(const RuntimeContext& rc) {
  auto payload = rc.Call("call_kelm_api", APIArgs("DELETE", note_path(rc)));
  if (!payload.ok()) return Error::Wrap("delete note", payload.error());
  (void)rc.Out().Write("✓ Note deleted\n");
  return {};
}

}  // namespace

NoteFields extractNoteFields(const JsonValue& payload) {
  NoteFields f;
  // A reply without a nested "note" map yields empty fields, which makes edit fail unless --text
  // is given.
  const JsonValue* note = FindNestedMap(payload, "note");
  if (note == nullptr) return f;
  if (const JsonValue* t = note->find("text"); t != nullptr && t->is_string()) f.Text = t->as_string();
  // Non-object entries and entries with no image_id are skipped, so ImageIDs holds only ids that
  // ExtractAnyID could read.
  for (const auto& img : ToInterfaceSlice(note->find("images")))
    if (img.is_object())
      if (auto id = ExtractAnyID(img, "image_id")) f.ImageIDs.push_back(*id);
  return f;
}

std::vector<Shortcut> Shortcuts() {
  // One note-id flag record is shared by +detail, +edit and +delete.
  const Flag note_id{"note-id", "string", "", "Note ID", false, true};
  return {
      {"note", "+create", "Create a personal note",
       "Create a personal note with optional images.\n\nExamples:\n  kelm-cli note +create --text \"记得明天更新周报\"\n"
       "  kelm-cli note +create --text \"灵感记录\" --files idea.jpg,sketch.png",
       Risk::Write,
       {{"text", "string", "", "Note content", false, true},
        {"files", "string", "", "Comma-separated image paths to upload (images only, no files)"}},
       create},
      {"note", "+list", "List your personal notes",
       "List your personal notes, newest first.\n\nExamples:\n  kelm-cli note +list\n  kelm-cli note +list --limit 30\n"
       "  kelm-cli note +list --json",
       Risk::Read,
       {{"limit", "int", "20", "Maximum number of notes to return (1–30)"},
        {"end-time", "string", "", "Pagination cursor (end_time from previous page)"}},
       list},
      {"note", "+detail", "Show full details of a note",
       "Show the full content and metadata of a note.\n\nExamples:\n  kelm-cli note +detail --note-id 158148418242\n"
       "  kelm-cli note +detail --note-id 158148418242 --json",
       Risk::Read, {note_id}, detail},
      {"note", "+edit", "Edit an existing note",
       "Edit a note's text and/or images. Unmodified fields are preserved.\n\nExamples:\n"
       "  kelm-cli note +edit --note-id 123 --text \"新内容\"\n  kelm-cli note +edit --note-id 123 --files new.jpg\n"
       "  kelm-cli note +edit --note-id 123 --clear-files",
       Risk::Write,
       {note_id,
        {"text", "string", "", "New text content (omit to keep current)"},
        {"files", "string", "", "Comma-separated image paths to replace attachments"},
        {"clear-files", "bool", "false", "Remove all images"}},
       edit},
      {"note", "+delete", "Delete a note",
       "Delete a personal note permanently.\n\nExamples:\n  kelm-cli note +delete --note-id 158148418242",
       Risk::HighRiskWrite, {note_id}, remove},
  };
}

void RegisterShortcuts(cmd::Command& service, cmdutil::Factory& f) { common::Register(service, f, Shortcuts()); }

}  // namespace kelm::shortcuts::note

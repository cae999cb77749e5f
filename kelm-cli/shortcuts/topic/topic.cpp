/*
 * Implements the topic commands. Search and detail read through dedicated tools; create, reply and
 * answer check their flags, upload any files and post one tool call; and edit rewrites a topic
 * through the generic call_kelm_api tool. Edit is a read-modify-write: fetch reads the topic,
 * extractTopicFields recovers its group id, type, text and attachment ids, and the PUT body sends
 * all of them back with only the changed parts replaced. add_ids and ids_of are the shared helpers
 * for putting ids into a request and pulling them out of a reply.
 */
#include "kelm-cli/shortcuts/topic/topic.hpp"

namespace kelm::shortcuts::topic {

using namespace common;
using tarmel::json::JsonMember;

namespace {

// The uploaded ids as extra arguments, each kind only when there is one.
void add_ids(std::vector<JsonMember>& args, const upload::UploadResult& up, bool files_too) {
  // Empty lists are left out, so a post without uploads carries neither key; answer passes
  // files_too as false so that only image ids are sent.
  if (!up.ImageIDs.empty()) args.push_back({"image_ids", TextList(up.ImageIDs)});
  if (files_too && !up.FileIDs.empty()) args.push_back({"file_ids", TextList(up.FileIDs)});
}

Status search(const RuntimeContext& rc) {
  auto payload = rc.Call("search_topics", Object({{"group_id", JsonValue(FlagStr(rc, "group-id"))},
                                                  {"query", JsonValue(FlagStr(rc, "query"))}}));
  if (!payload.ok()) return Error::Wrap("search_topics", payload.error());
  // "topics_brief" is tried only when "topics" is absent; no ListLookup option is passed here,
  // unlike the group module's list_of.
  const JsonValue* list = extractList(*payload, "topics");
  if (list == nullptr) list = extractList(*payload, "topics_brief");
  return PrintListing(rc, *payload, list, {"TOPIC ID", "TYPE", "TITLE / DIGEST", "CREATED AT"}, [](const JsonValue& t) {
    return std::vector<std::string>{strField(t, "topic_id"), strField(t, "type"), TitleOrDigest(t, 50),
                                    strField(t, "create_time")};
  });
}

Result<JsonValue> fetch(const RuntimeContext& rc) {
  auto payload = rc.Call("get_topic_info", Object({{"topic_id", JsonValue(FlagStr(rc, "topic-id"))}}));
  if (!payload.ok()) return Error::Wrap("get_topic_info", payload.error());
  return payload;
}

Status detail(const RuntimeContext& rc) {
  auto payload = fetch(rc);
  if (!payload.ok()) return payload.error();
  // The whole payload is printed, without unwrapping a nested topic the way note detail does.
  return PrintJSON(rc, *payload);
}

Status create(const RuntimeContext& rc) {
  std::string body = FlagStr(rc, "text");
  // --text takes precedence, and the deprecated --content is read only when --text is empty.
  // Example: passing only --content "x" sends content "x".
  if (body.empty()) body = FlagStr(rc, "content");
  // A topic needs a body or files; a --files value on its own is enough, and content is then sent
  // as an empty string.
  if (body.empty() && FlagStr(rc, "files").empty()) return Error::New("主题内容不能为空，请提供 --text 或 --files");
  auto up = UploadFiles(rc, /*note_mode=*/false);
  if (!up.ok()) return Error::Wrap("upload", up.error());
  // title is always sent, as an empty string when --title is not given.
  std::vector<JsonMember> args{{"group_id", JsonValue(FlagStr(rc, "group-id"))},
                               {"title", JsonValue(FlagStr(rc, "title"))},
                               {"content", JsonValue(body)}};
  add_ids(args, *up, true);
  auto payload = rc.Call("create_topic", Object(std::move(args)));
  if (!payload.ok()) return Error::Wrap("create_topic", payload.error());
  return PrintWritten(rc, "✓ Topic created", *payload);
}

Status reply(const RuntimeContext& rc) {
  const std::string text = FlagStr(rc, "text");
  const std::string files = FlagStr(rc, "files");
  // The checks run only when text is missing or files are given. Having no text and no files is an
  // error, and a --files value containing a comma is rejected as more than one file. Text alone
  // skips both checks, and a single file with no text passes.
  if (text.empty() || !files.empty()) {
    if (files.empty()) return Error::New("评论内容不能为空，请提供 --text 或 --files");
    if (files.find(',') != std::string::npos) return Error::New("评论仅支持上传 1 个文件");
  }
  auto up = UploadFiles(rc, /*note_mode=*/false);
  if (!up.ok()) return Error::Wrap("upload", up.error());
  std::vector<JsonMember> args{{"topic_id", JsonValue(FlagStr(rc, "topic-id"))}, {"text", JsonValue(text)}};
  // replied_comment_id is added only for a non-empty --reply-to, which makes the comment a reply
  // to that comment.
  if (const std::string to = FlagStr(rc, "reply-to"); !to.empty()) args.push_back({"replied_comment_id", JsonValue(to)});
  add_ids(args, *up, true);
  auto payload = rc.Call("create_topic_comment", Object(std::move(args)));
  if (!payload.ok()) return Error::Wrap("create_topic_comment", payload.error());
  return PrintWritten(rc, "✓ Comment posted", *payload);
}

Status answer(const RuntimeContext& rc) {
  const std::string text = FlagStr(rc, "text");
  const std::string files = FlagStr(rc, "files");
  if (text.empty() || !files.empty()) {
    if (files.empty()) return Error::New("回答内容不能为空，请提供 --text 或 --files");
    if (files.find(',') != std::string::npos) return Error::New("回答仅支持上传 1 张图片");
    // The single file must also pass upload::IsImage, because answers accept images only.
    if (!upload::IsImage(files)) return Error::New("回答仅支持上传图片，不支持文件: " + files);
  }
  // note_mode is true here, as in the note commands, and add_ids below drops any file ids.
  auto up = UploadFiles(rc, /*note_mode=*/true);
  if (!up.ok()) return Error::Wrap("upload", up.error());
  std::vector<JsonMember> args{{"topic_id", JsonValue(FlagStr(rc, "topic-id"))}, {"text", JsonValue(text)}};
  add_ids(args, *up, false);
  auto payload = rc.Call("create_topic_answer", Object(std::move(args)));
  if (!payload.ok()) return Error::Wrap("create_topic_answer", payload.error());
  return PrintWritten(rc, "✓ Answer posted", *payload);
}

Status edit(const RuntimeContext& rc) {
  if (auto st = CheckEditFlags(rc); !st.ok()) return st;
  const std::string text_flag = FlagStr(rc, "text");
  const std::string files = FlagStr(rc, "files");
  const bool clear = FlagBool(rc, "clear-files");

  auto current = fetch(rc);
  if (!current.ok()) return current.error();
  TopicFields fields = extractTopicFields(*current);
  // The group id is needed to build the PUT path, so a topic reply without group.group_id stops
  // the edit before any upload.
  if (fields.GroupID.empty()) return Error::New("无法从主题信息中获取 group_id");

  // The whole record goes back: what the user did not change is sent as it was read.
  if (!files.empty()) {
    auto up = UploadFiles(rc, /*note_mode=*/false);
    if (!up.ok()) return Error::Wrap("upload", up.error());
    fields.ImageIDs = up->ImageIDs;
    fields.FileIDs = up->FileIDs;
  } else if (clear) {
    fields.ImageIDs.clear();
    fields.FileIDs.clear();
  }
  // Every field is sent, including empty lists, and mentioned_user_ids is always an empty list.
  // Example: editing a topic that has images a and b with only --text sends its type, the new text
  // and image_ids [a,b].
  auto req = Object({{"type", JsonValue(fields.Type)},
                     {"text", JsonValue(text_flag.empty() ? fields.Text : text_flag)},
                     {"image_ids", TextList(fields.ImageIDs)},
                     {"file_ids", TextList(fields.FileIDs)},
                     {"mentioned_user_ids", TextList({})}});
  // Both ids go through PathSegment before being joined into /v2/groups/<group>/topics/<topic>.
  const std::string path =
      "/v2/groups/" + PathSegment(fields.GroupID) + "/topics/" + PathSegment(FlagStr(rc, "topic-id"));
  auto payload = rc.Call("call_kelm_api", APIArgs("PUT", path, std::move(req)));
  if (!payload.ok()) return Error::Wrap("update topic", payload.error());
  return PrintWritten(rc, "✓ Topic updated", *payload);
}

std::vector<std::string> ids_of(const JsonValue& topic, std::string_view list, std::string_view key) {
  std::vector<std::string> out;
  // Entries that are not objects, or that have no readable id under key, are skipped.
  for (const auto& entry : ToInterfaceSlice(topic.find(list)))
    if (entry.is_object())
      if (auto id = ExtractAnyID(entry, key)) out.push_back(*id);
  return out;
}

}  // namespace

TopicFields extractTopicFields(const JsonValue& payload) {
  TopicFields f;
  const JsonValue* topic = FindNestedMap(payload, "topic");
  if (topic == nullptr) return f;
  // GroupID stays empty when group is missing, is not an object, or lacks a readable group_id, and
  // edit treats that as an error.
  if (const JsonValue* group = topic->find("group"); group != nullptr && group->is_object())
    f.GroupID = ExtractAnyID(*group, "group_id").value_or("");
  // An empty or non-string type leaves Type as TopicFields initialises it.
  if (const JsonValue* t = topic->find("type"); t != nullptr && t->is_string() && !t->as_string().empty())
    f.Type = t->as_string();
  const JsonValue* content = topic->find("content");
  const JsonValue* text = topic->find("text");
  // A non-empty string content wins over text; text is used, even when empty, only when content is
  // missing, empty or not a string.
  if (content != nullptr && content->is_string() && !content->as_string().empty())
    f.Text = content->as_string();
  else if (text != nullptr && text->is_string())
    f.Text = text->as_string();
  f.ImageIDs = ids_of(*topic, "images", "image_id");
  f.FileIDs = ids_of(*topic, "files", "file_id");
  return f;
}

std::vector<Shortcut> Shortcuts() {
  // These flag records are shared across the topic commands: topic_id by detail, reply, answer and
  // edit, and group_id by search and create.
  const Flag topic_id{"topic-id", "string", "", "Topic ID", false, true};
  const Flag group_id{"group-id", "string", "", "Group ID", false, true};
  return {
      {"topic", "+search", "Search topics in a group",
       "Full-text search topics in the given group.\n\nExamples:\n"
       "  kelm-cli topic +search --group-id 12345 --query \"weekly report\"",
       Risk::Read, {group_id, {"query", "string", "", "Search query", false, true}}, search},
      {"topic", "+detail", "Show full details of a topic", "", Risk::Read, {topic_id}, detail},
      {"topic", "+create", "Create a new topic in a group",
       "Create a new topic (post) in the given knowledge community.\n\nExamples:\n"
       "  kelm-cli topic +create --group-id 12345 --text \"Hello everyone!\"\n"
       "  kelm-cli topic +create --group-id 12345 --text \"请看附件\" --files photo.jpg,report.pdf",
       Risk::Write,
       {group_id,
        {"text", "string", "", "Topic body content"},
        {"content", "string", "", "Topic body content (deprecated, use --text)", true},
        {"title", "string", "", "Topic title (optional)", true},
        {"files", "string", "", "Comma-separated file paths to upload (images and files)"}},
       create},
      {"topic", "+reply", "Post a comment on a topic",
       "Post a comment on the given topic.  Use --reply-to to reply to a specific comment (楼中楼).\n\nExamples:\n"
       "  kelm-cli topic +reply --topic-id 56789 --text \"Great post!\"\n"
       "  kelm-cli topic +reply --topic-id 56789 --text \"Agreed!\" --reply-to 11111",
       Risk::Write,
       {topic_id,
        {"text", "string", "", "Comment text"},
        {"reply-to", "string", "", "Comment ID to reply to (optional)"},
        {"files", "string", "", "File path to upload (one image or one file)"}},
       reply},
      {"topic", "+answer", "Answer a question topic",
       "Post an official answer to a question-type topic.\n\nExamples:\n"
       "  kelm-cli topic +answer --topic-id 56789 --text \"The answer is 42.\"",
       Risk::Write,
       {topic_id, {"text", "string", "", "Answer text"}, {"files", "string", "", "Image path to upload (one image only)"}},
       answer},
      {"topic", "+edit", "Edit an existing topic",
       "Edit a topic's text and/or attachments. Unmodified fields are preserved.\n\nExamples:\n"
       "  kelm-cli topic +edit --topic-id 456 --text \"新内容\"\n  kelm-cli topic +edit --topic-id 456 --files new.jpg\n"
       "  kelm-cli topic +edit --topic-id 456 --text \"新内容\" --clear-files",
       Risk::Write,
       {topic_id,
        {"text", "string", "", "New text content (omit to keep current)"},
        {"files", "string", "", "Comma-separated file paths to replace attachments"},
        {"clear-files", "bool", "false", "Remove all attachments"}},
       edit},
  };
}

void RegisterShortcuts(cmd::Command& service, cmdutil::Factory& f) { common::Register(service, f, Shortcuts()); }

}  // namespace kelm::shortcuts::topic

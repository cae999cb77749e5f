#include "kelm-cli/shortcuts/topic/topic.hpp"

namespace kelm::shortcuts::topic {

using common::Flag;
using common::NotBuilt;
using common::Risk;
using common::Shortcut;

std::vector<Shortcut> Shortcuts() {
  const Flag topic_id{"topic-id", "string", "", "Topic ID", false, true};
  const Flag group_id{"group-id", "string", "", "Group ID", false, true};
  return {
      {"topic", "+search", "Search topics in a group",
       "Full-text search topics in the given group.\n\nExamples:\n"
       "  kelm-cli topic +search --group-id 12345 --query \"weekly report\"",
       Risk::Read, {group_id, {"query", "string", "", "Search query", false, true}}, NotBuilt("topic +search")},
      {"topic", "+detail", "Show full details of a topic", "", Risk::Read, {topic_id}, NotBuilt("topic +detail")},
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
       NotBuilt("topic +create")},
      {"topic", "+reply", "Post a comment on a topic",
       "Post a comment on the given topic.  Use --reply-to to reply to a specific comment (楼中楼).\n\nExamples:\n"
       "  kelm-cli topic +reply --topic-id 56789 --text \"Great post!\"\n"
       "  kelm-cli topic +reply --topic-id 56789 --text \"Agreed!\" --reply-to 11111",
       Risk::Write,
       {topic_id,
        {"text", "string", "", "Comment text"},
        {"reply-to", "string", "", "Comment ID to reply to (optional)"},
        {"files", "string", "", "File path to upload (one image or one file)"}},
       NotBuilt("topic +reply")},
      {"topic", "+answer", "Answer a question topic",
       "Post an official answer to a question-type topic.\n\nExamples:\n"
       "  kelm-cli topic +answer --topic-id 56789 --text \"The answer is 42.\"",
       Risk::Write,
       {topic_id, {"text", "string", "", "Answer text"}, {"files", "string", "", "Image path to upload (one image only)"}},
       NotBuilt("topic +answer")},
      {"topic", "+edit", "Edit an existing topic",
       "Edit a topic's text and/or attachments. Unmodified fields are preserved.\n\nExamples:\n"
       "  kelm-cli topic +edit --topic-id 456 --text \"新内容\"\n  kelm-cli topic +edit --topic-id 456 --files new.jpg\n"
       "  kelm-cli topic +edit --topic-id 456 --text \"新内容\" --clear-files",
       Risk::Write,
       {topic_id,
        {"text", "string", "", "New text content (omit to keep current)"},
        {"files", "string", "", "Comma-separated file paths to replace attachments"},
        {"clear-files", "bool", "false", "Remove all attachments"}},
       NotBuilt("topic +edit")},
  };
}

void RegisterShortcuts(cmd::Command& service, cmdutil::Factory& f) { common::Register(service, f, Shortcuts()); }

}  // namespace kelm::shortcuts::topic

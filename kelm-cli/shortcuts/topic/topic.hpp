#pragma once

// The topic shortcuts, and what an edit keeps of a topic.

#include <string>
#include <vector>

#include "kelm-cli/cmd/command.hpp"
#include "kelm-cli/internal/cmdutil/factory.hpp"
#include "kelm-cli/shortcuts/common/shortcut.hpp"

namespace kelm::shortcuts::topic {

// The records of the topic shortcuts, in their fixed order.
std::vector<common::Shortcut> Shortcuts();
void RegisterShortcuts(cmd::Command& service, cmdutil::Factory& f);

// What an edit keeps of the current topic.
struct TopicFields {
  std::string GroupID;  // empty when the answer names none
  std::string Type = "talk";
  std::string Text;
  std::vector<std::string> ImageIDs;
  std::vector<std::string> FileIDs;
};
TopicFields extractTopicFields(const common::JsonValue& payload);

}  // namespace kelm::shortcuts::topic

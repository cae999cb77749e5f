/*
 * Defines the three read-only group commands (+list, +topics and +hashtags). Each handler sends
 * one tool call through the RuntimeContext, wraps a failed call with the tool's name, and passes
 * the reply to PrintListing with a column set and a per-row mapper. All of them find their list
 * through list_of, which also looks under a "result" wrapper. Shortcuts() pairs each handler with
 * its flags and help text, and RegisterShortcuts hands that list to common::Register.
 */
#include "kelm-cli/shortcuts/group/group.hpp"

namespace kelm::shortcuts::group {

using namespace common;

namespace {

// Every list lookup in this file goes through here, so a list nested under "result" is found as
// well; the tests show {"result":{"groups":[...]}} printing as a table.
const JsonValue* list_of(const JsonValue& payload, std::string_view key) {
  return extractList(payload, key, ListLookup::AlsoResult);
}

Status list_groups(const RuntimeContext& rc) {
  std::int64_t limit = FlagInt(rc, "limit");
  std::string scope = FlagStr(rc, "scope");
  // The current user is resolved before any defaults are applied, and its error is returned as is,
  // without a tool label.
  auto user = CurrentUserID(rc);
  if (!user.ok()) return user.error();
  // Zero or negative limits fall back to 10, but nothing caps the top: --limit 500 is sent as 500.
  if (limit <= 0) limit = 10;
  if (scope.empty()) scope = "normal";
  auto payload = rc.Call("get_user_groups", Object({{"user_id", JsonValue(*user)},
                                                    {"limit", JsonValue(limit)},
                                                    {"scope", JsonValue(scope)}}));
  if (!payload.ok()) return Error::Wrap("get_user_groups", payload.error());
  return PrintListing(rc, *payload, list_of(*payload, "groups"), {"GROUP ID", "NAME"}, [](const JsonValue& g) {
    return std::vector<std::string>{strField(g, "group_id"), strField(g, "name")};
  });
}

Status list_topics(const RuntimeContext& rc) {
  // PagedArgs builds the page arguments around group_id with 20 as the default limit; in the tests
  // end_time is added only when --end-time is given.
  auto payload = rc.Call("get_group_topics", PagedArgs(rc, {"group_id", JsonValue(FlagStr(rc, "group-id"))}, 20));
  if (!payload.ok()) return Error::Wrap("get_group_topics", payload.error());
  const JsonValue* list = list_of(*payload, "topics");
  // The fallback runs only when "topics" is absent, so a reply with "topics":[] and a non-empty
  // "topics_brief" prints an empty table.
  if (list == nullptr) list = list_of(*payload, "topics_brief");
  return PrintListing(rc, *payload, list, {"TOPIC ID", "TYPE", "TITLE / DIGEST", "CREATED AT"}, [](const JsonValue& t) {
    return std::vector<std::string>{strField(t, "topic_id"), strField(t, "type"), TitleOrDigest(t, 50),
                                    strField(t, "create_time")};
  });
}

Status list_hashtags(const RuntimeContext& rc) {
  auto payload = rc.Call("get_group_hashtags", Object({{"group_id", JsonValue(FlagStr(rc, "group-id"))}}));
  if (!payload.ok()) return Error::Wrap("get_group_hashtags", payload.error());
  return PrintListing(rc, *payload, list_of(*payload, "hashtags"), {"HASHTAG ID", "TITLE", "TOPIC COUNT"},
                      [](const JsonValue& h) {
                        return std::vector<std::string>{strField(h, "hashtag_id"), strField(h, "title"),
                                                        strField(h, "topics_count")};
                      });
}

}  // namespace

std::vector<Shortcut> Shortcuts() {
  return {
      {"group", "+list", "List groups you have joined",
       "List all knowledge communities (Kelm) you have joined or created.\n\nExamples:\n  kelm-cli group +list\n"
       "  kelm-cli group +list --limit 20\n  kelm-cli group +list --json",
       Risk::Read,
       {{"limit", "int", "10", "Maximum number of groups to return (1–200)"},
        {"scope", "string", "normal", "Scope: 'normal' or 'all'"}},
       list_groups},
      {"group", "+topics", "List recent topics in a group",
       "List the most recent topics (posts) in the given knowledge community.\n\nExamples:\n"
       "  kelm-cli group +topics --group-id 12345\n  kelm-cli group +topics --group-id 12345 --limit 30\n"
       "  kelm-cli group +topics --group-id 12345 --json",
       Risk::Read,
       {{"group-id", "string", "", "Group ID", false, true},
        {"limit", "int", "20", "Maximum topics to return (1–30)"},
        {"end-time", "string", "", "Pagination cursor (end_time from previous page)"}},
       list_topics},
      {"group", "+hashtags", "List hashtags in a group", "", Risk::Read,
       {{"group-id", "string", "", "Group ID", false, true}}, list_hashtags},
  };
}

void RegisterShortcuts(cmd::Command& service, cmdutil::Factory& f) { common::Register(service, f, Shortcuts()); }

}  // namespace kelm::shortcuts::group

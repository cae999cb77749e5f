/*
 * Defines the user shortcuts (profile, recent topics and an NPS score) and lists them with their
 * flags and risk levels so RegisterShortcuts can hand them to common::Register under the user
 * service. Each handler calls one service tool through the runtime context and prints what comes
 * back. A failed call is wrapped with the tool's name. footprints first needs the current user's
 * id and renders a table, while nps checks its score before any call is made.
 */
#include "kelm-cli/shortcuts/user/user.hpp"

#include "kelm-cli/internal/output/output.hpp"

namespace kelm::shortcuts::user {

using namespace common;

namespace {

Status info(const RuntimeContext& rc) {
  auto payload = rc.Call("get_self_info");
  if (!payload.ok()) return Error::Wrap("get_self_info", payload.error());
  return PrintJSON(rc, *payload);
}

Status footprints(const RuntimeContext& rc) {
  auto user = CurrentUserID(rc);
  if (!user.ok()) return user.error();
  // The current user's id joins the paging arguments. The record's --limit default is also 20.
  auto payload = rc.Call("get_user_footprints", PagedArgs(rc, {"user_id", JsonValue(*user)}, 20));
  if (!payload.ok()) return Error::Wrap("get_user_footprints", payload.error());
  const JsonValue* list = extractList(*payload, "topics");
  // The list may come back under "topics" or under "topics_brief". The second key is tried only
  // when the first yields nothing, and a null list is passed on to PrintListing as it is.
  if (list == nullptr) list = extractList(*payload, "topics_brief");
  return PrintListing(rc, *payload, list, {"TOPIC ID", "TYPE", "TITLE / DIGEST", "GROUP", "CREATED AT"},
                      [](const JsonValue& t) {
                        // A topic with no group, or with a group that is not an object, gets an
                        // empty GROUP cell rather than an error.
                        const JsonValue* group = t.find("group");
                        return std::vector<std::string>{
                            strField(t, "topic_id"), strField(t, "type"), TitleOrDigest(t, 40),
                            group != nullptr && group->is_object() ? strFieldNotNil(*group, "name") : "",
                            strField(t, "create_time")};
                      });
}

Status nps(const RuntimeContext& rc) {
  const std::int64_t score = FlagInt(rc, "score");
  // The flag's default of 0 fails here, as does 11, so an out-of-range score never reaches the
  // service.
  if (score < 1 || score > 10) return output::ErrValidation("--score must be between 1 and 10");
  // The score goes out as a POST to /v2/nps through the generic call_kelm_api tool, with the
  // source fixed to "ai_tool".
  auto payload = rc.Call("call_kelm_api", APIArgs("POST", "/v2/nps",
                                                  Object({{"source", JsonValue("ai_tool")},
                                                          {"score", JsonValue(score)},
                                                          {"suggestion", JsonValue(FlagStr(rc, "suggestion"))}})));
  if (!payload.ok()) return Error::Wrap("nps", payload.error());
  return PrintJSON(rc, *payload);
}

}  // namespace

std::vector<Shortcut> Shortcuts() {
  return {
      {"user", "+info", "Show the current user's profile", "", Risk::Read, {}, info},
      {"user", "+footprints", "List your recent topics across all groups",
       "List the topics you have recently visited or interacted with, across all groups.\n\nExamples:\n"
       "  kelm-cli user +footprints\n  kelm-cli user +footprints --limit 30\n  kelm-cli user +footprints --json",
       Risk::Read,
       {{"limit", "int", "20", "Maximum number of topics to return (1–30)"},
        {"end-time", "string", "", "Pagination cursor (end_time from previous page)"}},
       footprints},
      {"user", "+nps", "Submit an NPS feedback score",
       "Submit an NPS (Net Promoter Score) feedback to Kelm.\n\nScore must be between 1 and 10. A suggestion is "
       "required.\n\nExamples:\n  kelm-cli user +nps --score 9 --suggestion \"希望增加更多互动功能\"\n"
       "  kelm-cli user +nps --score 7 --suggestion \"希望增加更多分享功能\" --json",
       Risk::Write,
       {{"score", "int", "0", "NPS score (1–10)", false, true},
        {"suggestion", "string", "", "Feedback suggestion", false, true}},
       nps},
  };
}

void RegisterShortcuts(cmd::Command& service, cmdutil::Factory& f) { common::Register(service, f, Shortcuts()); }

}  // namespace kelm::shortcuts::user

// Each tool's schema against the argument record its branch reads. A record ignores
// keys it does not know, so a record key spelt unlike its schema property would drop
// that argument without a word; these tests name every such difference that is meant.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"
#include "mcp-server/front/args.hpp"
#include "mcp-server/front/catalog.hpp"

namespace tarmel::mcp {
namespace {

using json::JsonValue;
using Names = std::span<const std::string_view>;

// The window options stand among the record's own keys.
static_assert(json::object_key_names<ReadRenderedPageArgs>.size() == 10);
static_assert(json::object_key_names<ReadRenderedPageArgs>[6] == "windowMode");
static_assert(json::object_key_names<ReadRenderedPageArgs>[9] == "idempotencyKey");

template <class T>
constexpr Names keys_of() {
  return json::object_key_names<T>;
}

// Every schema offers the window options; the tools that neither open nor drive a tab
// leave them unread (bind and unbind read a targetId of their own).
const std::vector<std::string_view> kWindowUnread = {"windowMode", "surface", "targetId", "idempotencyKey"};
const std::vector<std::string_view> kWindowUnreadOwnTarget = {"windowMode", "surface", "idempotencyKey"};
// The suggestions go to the engines straight, not through a browser: the common
// browser option is offered and read by no one.
const std::vector<std::string_view> kCommonUnread = {"browser", "windowMode", "surface", "targetId", "idempotencyKey"};

struct ToolKeys {
  std::string_view tool;
  Names record;
  std::vector<std::string_view> unread;  // advertised, not read
  std::vector<std::string_view> hidden;  // read, not advertised
};

const ToolKeys kTools[] = {
    {"web_read_rendered_page", keys_of<ReadRenderedPageArgs>(), {}, {}},
    {"web_continue_rendered_page", keys_of<ContinueRenderedPageArgs>(), {}, {}},
    {"web_get_actionable_elements", keys_of<GetActionableElementsArgs>(), kWindowUnread, {}},
    {"web_get_page_regions", keys_of<GetPageRegionsArgs>(), kWindowUnread, {}},
    // The flat value and key are the older form of `action`, still read for old callers.
    {"web_perform_browser_action", keys_of<PerformBrowserActionArgs>(), {}, {"value", "key"}},
    {"web_wait_for_visual_change", keys_of<WaitForVisualChangeArgs>(), kWindowUnread, {}},
    // The scroll options given flat beside `advanced`, which the schema offers instead.
    {"web_scroll_rendered_page",
     keys_of<ScrollRenderedPageArgs>(),
     kWindowUnread,
     {"exact", "scrollerId", "frameId", "waitAfterScrollMs", "maxAttempts", "block"}},
    {"web_run_batch", keys_of<RunBatchArgs>(), kWindowUnread, {}},
    {"web_close_read_session", keys_of<CloseReadSessionArgs>(), kWindowUnread, {}},
    {"web_list_read_sessions", keys_of<ListReadSessionsArgs>(), kWindowUnread, {}},
    {"web_diagnose_browser_bridge", keys_of<DiagnoseBrowserBridgeArgs>(), kWindowUnread, {}},
    {"web_search_rendered", keys_of<SearchRenderedArgs>(), {}, {}},
    {"web_download_page_images", keys_of<DownloadPageImagesArgs>(), kWindowUnread, {}},
    // PNG is the only format there is; the request always says so.
    {"web_capture_screenshot", keys_of<CaptureScreenshotArgs>(), {"format"}, {}},
    {"web_list_tabs", keys_of<ListTabsArgs>(), kWindowUnread, {}},
    {"web_bind_tab", keys_of<BindTabArgs>(), kWindowUnreadOwnTarget, {}},
    {"web_unbind_tab", keys_of<UnbindTabArgs>(), kWindowUnreadOwnTarget, {}},
    {"web_get_search_suggestions", keys_of<SuggestionsArgs>(), kCommonUnread, {}},
};

template <class List>
bool has(const List& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string_view> property_names(const JsonValue& schema) {
  std::vector<std::string_view> names;
  for (const auto& m : schema.find("properties")->as_object()) names.push_back(m.key.view());
  return names;
}

TEST(McpCatalogueArgs, EveryAdvertisedPropertyIsReadAndEveryReadKeyAdvertised) {
  const json::JsonArray tools = all_tool_descriptors();
  ASSERT_EQ(std::size(kTools), tools.size());
  for (const JsonValue& descriptor : tools) {
    const std::string_view name = descriptor.find("name")->as_string();
    const auto row = std::find_if(std::begin(kTools), std::end(kTools), [&](const ToolKeys& t) { return t.tool == name; });
    ASSERT_NE(row, std::end(kTools)) << name << " has no row";
    const std::vector<std::string_view> advertised = property_names(*descriptor.find("inputSchema"));
    for (std::string_view p : advertised)
      EXPECT_NE(has(row->record, p), has(row->unread, p))
          << name << "." << p << (has(row->record, p) ? " is read but listed as unread" : " is not read");
    for (std::string_view k : row->record)
      EXPECT_NE(has(advertised, k), has(row->hidden, k))
          << name << "." << k << (has(advertised, k) ? " is advertised but listed as hidden" : " is not advertised");
    // An exception that no longer holds is a stale one.
    for (std::string_view p : row->unread) EXPECT_TRUE(has(advertised, p)) << name << "." << p << " is not advertised";
    for (std::string_view k : row->hidden) EXPECT_TRUE(has(row->record, k)) << name << "." << k << " is not read";
  }
}

TEST(McpCatalogueArgs, TheAdvancedScrollOptionsAreTheirRecordsKeys) {
  const json::JsonArray tools = all_tool_descriptors();
  const auto scroll = std::find_if(tools.begin(), tools.end(), [](const JsonValue& t) {
    return t.find("name")->as_string() == "web_scroll_rendered_page";
  });
  ASSERT_NE(scroll, tools.end());
  const JsonValue* advanced = scroll->find("inputSchema")->find("properties")->find("advanced");
  ASSERT_NE(advanced, nullptr);
  const std::vector<std::string_view> advertised = property_names(*advanced);
  const Names record = keys_of<ScrollAdvancedArgs>();
  EXPECT_EQ(std::set<std::string_view>(advertised.begin(), advertised.end()),
            std::set<std::string_view>(record.begin(), record.end()));
}

}  // namespace
}  // namespace tarmel::mcp

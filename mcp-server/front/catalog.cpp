/*
 * Holds a compile-time catalogue of browser tools with their input schemas, and turns it into JSON
 * tool descriptors. Each tool's parameters are constexpr Property tables, and a Members value
 * bundles a table with its required names. Nested objects and array items point at further
 * Members, so the schemas form a tree. all_tool_descriptors walks kTools in order and calls
 * descriptor_of for each tool. descriptor_of has set_members and schema_of render the schema
 * recursively, then merges in the common routing properties. kToolNames is built from the same
 * table at compile time, so names and descriptors share one ordering.
 */
#include "mcp-server/front/catalog.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarmel::mcp {

namespace {

using json::JsonArray;
using json::JsonObject;
using json::JsonValue;

// ---------------------------------------------------------------- the schema vocabulary

enum class Type : std::uint8_t { String, Integer, Boolean, Array, Object };

// A tagged value for a schema's "default" key: kind says which of text, integer or flag is meant,
// and None means no default is written at all.
struct Default {
  enum class Kind : std::uint8_t { None, Text, Integer, Flag };
  Kind kind = Kind::None;
  std::string_view text = {};
  std::uint64_t integer = 0;
  bool flag = false;
};
// These three builders fill Default positionally, so they depend on the field order kind, text,
// integer, flag; reordering those fields would silently put values in the wrong members.
constexpr Default text_default(std::string_view t) { return {Default::Kind::Text, t}; }
constexpr Default integer_default(std::uint64_t n) { return {Default::Kind::Integer, {}, n}; }
constexpr Default flag_default(bool b) { return {Default::Kind::Flag, {}, 0, b}; }

struct Property;

// The members of an object schema.
struct Members {
  // Property is only forward-declared here, so the table is held as a pointer plus a count.
  // members() fills both from a real array, and a null pointer with count 0 (as in kNoMembers)
  // renders as an empty properties object.
  const Property* properties = nullptr;
  std::size_t count = 0;
  // Names listed here become the "required" array. An empty span writes no "required" key, so
  // every property is optional.
  std::span<const std::string_view> required = {};
  bool closed = false;  // additionalProperties false
};

// N is deduced from the array reference, so count always matches the table it points at and cannot
// drift when properties are added or removed.
template <std::size_t N>
constexpr Members members(const Property (&props)[N], std::span<const std::string_view> required = {},
                          bool closed = false) {
  return Members{props, N, required, closed};
}

// One property schema. Empty texts and spans, and unset numbers, are keys the schema
// does not have.
struct Property {
  // Used as the key under "properties", so two entries with the same name in one table would write
  // the same key twice.
  std::string_view name;
  Type type;
  std::span<const std::string_view> enum_values = {};
  // Optionals rather than sentinel numbers, so a bound of 0 is still written: minWidth's minimum 0
  // renders as "minimum": 0.
  std::optional<std::uint64_t> minimum = {};
  std::optional<std::uint64_t> maximum = {};
  // Arrays: their elements are strings, or objects of these members.
  std::optional<Type> items = {};
  // Read only when items is set, and then rendered inside the "items" schema. On its own it has no
  // effect.
  const Members* item_members = nullptr;
  std::optional<std::uint64_t> min_items = {};
  std::optional<std::uint64_t> max_items = {};
  // Objects with members of their own.
  const Members* object_members = nullptr;
  Default default_value = {};
  std::string_view description = {};
};

// One catalogue entry. input lists only the tool's own parameters; the common routing properties
// are added later by descriptor_of.
struct Tool {
  std::string_view name;
  std::string_view description;
  Members input;
};

// ---------------------------------------------------------------- shared pieces

constexpr std::string_view kBrowsers[] = {"chrome", "edge", "chromium", "brave"};
constexpr std::string_view kWindowModes[] = {"background", "foreground"};
constexpr std::string_view kSurfaces[] = {"owned", "borrowed"};
constexpr std::string_view kReadFormats[] = {"json", "text", "chunks"};
constexpr std::string_view kDetails[] = {"compact", "full"};

// Required-name lists are shared spans: kRequiredUrl serves both the read and image-download
// tools, and kRequiredSessionId serves six tools.
constexpr std::string_view kRequiredUrl[] = {"url"};
constexpr std::string_view kRequiredSessionId[] = {"sessionId"};

// Every tool carries these; browser replaces a property of the same name, the other
// four are added only where the tool has none of that name.
constexpr Property kCommonBrowser = {.name = "browser",
                                     .type = Type::String,
                                     .enum_values = kBrowsers,
                                     .description = "Browser route; omit for automatic Chrome-first routing."};
// windowMode is the only one of these with a default. A tool that declares its own targetId
// (web_bind_tab, web_unbind_tab) keeps its own description and schema instead of this one.
constexpr Property kCommonAdded[] = {
    {.name = "windowMode",
     .type = Type::String,
     .enum_values = kWindowModes,
     .default_value = text_default("background"),
     .description = "Window mode; defaults to background. Results echo the actual windowMode/windowRole."},
    {.name = "surface",
     .type = Type::String,
     .enum_values = kSurfaces,
     .description = "Target a Tarmel-owned or borrowed user tab."},
    {.name = "targetId", .type = Type::String, .description = "Tab target id returned by web_list_tabs."},
    {.name = "idempotencyKey", .type = Type::String, .description = "Retry correlation key, echoed as operationId."},
};

// Renders as {"type":"integer","minimum":1,"maximum":10,"default":1}. Tools needing other limits,
// such as image download with maximum 20, spell out their own screens property instead.
constexpr Property kScreens10 = {
    .name = "screens", .type = Type::Integer, .minimum = 1, .maximum = 10, .default_value = integer_default(1)};
// Shared 1 to 120000 ms bound with a 60000 default. The batch, image, screenshot and suggestion
// tools define their own timeoutMs with different limits.
constexpr Property kTimeout120s = {.name = "timeoutMs",
                                   .type = Type::Integer,
                                   .minimum = 1,
                                   .maximum = 120000,
                                   .default_value = integer_default(60000)};
// Two sessionId variants with the same name and type that differ only in whether a description is
// emitted.
constexpr Property kSessionIdPlain = {.name = "sessionId", .type = Type::String};
constexpr Property kSessionIdFromRead = {
    .name = "sessionId",
    .type = Type::String,
    .description = "Session id returned by web_read_rendered_page or web_continue_rendered_page."};

// Every format property shares the enum and the "text" default, and only the guidance text varies
// per tool.
constexpr Property read_format(std::string_view description) {
  return {.name = "format",
          .type = Type::String,
          .enum_values = kReadFormats,
          .default_value = text_default("text"),
          .description = description};
}
// Same pattern as read_format: a fixed enum with a "compact" default, and a per-tool description.
constexpr Property detail(std::string_view description) {
  return {.name = "detail",
          .type = Type::String,
          .enum_values = kDetails,
          .default_value = text_default("compact"),
          .description = description};
}

// ---------------------------------------------------------------- 1 web_read_rendered_page

constexpr Property kReadProps[] = {
    {.name = "url", .type = Type::String, .description = "HTTP or HTTPS URL to read."},
    kScreens10,
    {.name = "reuseTab",
     .type = Type::Boolean,
     .default_value = flag_default(true),
     .description = "Allow reuse of an exact-URL worker tab only when no active session owns it. Continue same-task "
                    "work with sessionId; set false only when an isolated duplicate tab is required."},
    kTimeout120s,
    read_format("Use text for normal reading/search/summarization. Use json only when full visual metadata, action "
                "candidates, or diagnostics are required."),
};

// ---------------------------------------------------------------- 2 web_continue_rendered_page

constexpr Property kContinueProps[] = {
    kSessionIdPlain,
    {.name = "url", .type = Type::String},
    kScreens10,
    kTimeout120s,
    read_format("Use text for normal continuation. Use json only when full visual metadata, action candidates, or "
                "diagnostics are required."),
};

// ---------------------------------------------------------------- 3 web_get_actionable_elements

constexpr Property kActionableProps[] = {
    kSessionIdFromRead,
    detail("Compact returns only fields needed to choose an action. Full adds identity, geometry, and evidence "
           "diagnostics."),
};

// ---------------------------------------------------------------- 4 web_get_page_regions

constexpr Property kRegionsProps[] = {
    kSessionIdFromRead,
    {.name = "query", .type = Type::String, .description = "Optional text filter over region text, summary, role, and kind."},
    {.name = "maxResults",
     .type = Type::Integer,
     .minimum = 1,
     .maximum = 500,
     .default_value = integer_default(200)},
    {.name = "includeRoles",
     .type = Type::Array,
     .items = Type::String,
     .description = "Optional role allow-list such as search_result, main, price_grid, product_card."},
    {.name = "excludeRoles",
     .type = Type::Array,
     .items = Type::String,
     .description = "Optional role deny-list such as advertisement, navigation, footer."},
    detail("Compact omits geometry graphs and retrieval diagnostics. Full returns the lossless ZURA response."),
};

// ---------------------------------------------------------------- 5 web_perform_browser_action

constexpr std::string_view kActionKinds[] = {"click", "fill",    "type", "press", "select",
                                             "check", "uncheck", "open", "close"};
// Properties of the nested action object. Only kind is required, so the schema alone does not tie
// text, key or option to the kinds that use them.
constexpr Property kActionMemberProps[] = {
    {.name = "kind", .type = Type::String, .enum_values = kActionKinds},
    {.name = "text", .type = Type::String},
    {.name = "key", .type = Type::String},
    {.name = "option", .type = Type::String},
};
constexpr std::string_view kRequiredKind[] = {"kind"};
// Closed, so the action object's schema gets additionalProperties false and rejects any member not
// listed above.
constexpr Members kActionMembers = members(kActionMemberProps, kRequiredKind, true);

constexpr std::string_view kRequiredSessionAndAction[] = {"sessionId", "actionId"};
// action is an object property, rendered as
// {"type":"object","properties":{kind,text,key,option},"required":["kind"],"additionalProperties":false,...}
// followed by its description.
constexpr Property kPerformProps[] = {
    kSessionIdPlain,
    {.name = "actionId",
     .type = Type::String,
     .description = "An action-* id returned by web_get_actionable_elements or a read result."},
    {.name = "action",
     .type = Type::Object,
     .object_members = &kActionMembers,
     .description = "Action intent. fill/type use text; press uses key; select uses option; other kinds need no input."},
    {.name = "policyConfirmationToken",
     .type = Type::String,
     .description = "Token returned by a confirmationRequired action response after explicit user confirmation."},
    kTimeout120s,
    detail("Compact returns status, recovery, diff summary, and refreshed page text. Full adds operation trace and "
           "lossless before/after diagnostics."),
};

// ---------------------------------------------------------------- 6 web_wait_for_visual_change

constexpr Property kWaitProps[] = {
    kSessionIdPlain,
    {.name = "visualChange", .type = Type::Boolean, .default_value = flag_default(true)},
    {.name = "text", .type = Type::String, .description = "Visible text to wait for."},
    {.name = "urlPattern", .type = Type::String, .description = "URL substring to wait for."},
    kTimeout120s,
    detail("Compact returns status, recovery, diff summary, and refreshed page text. Full adds the complete wait trace "
           "and read payload."),
};

// ---------------------------------------------------------------- 7 web_scroll_rendered_page

constexpr std::string_view kScrollModes[] = {"ref", "text", "delta", "screen"};
constexpr std::string_view kBlocks[] = {"start", "center", "end", "nearest"};
// Lower-level scroll knobs, nested under the scroll tool's advanced object rather than exposed at
// the top level.
constexpr Property kAdvancedProps[] = {
    {.name = "exact",
     .type = Type::Boolean,
     .default_value = flag_default(false),
     .description = "When true, text targets should prefer exact visible text matches."},
    {.name = "scrollerId", .type = Type::String, .description = "Scroller identity returned in scroll trace/session summaries."},
    {.name = "frameId",
     .type = Type::String,
     .description = "Reserved for frame-routed scrolling; current implementation accepts only main/0."},
    {.name = "waitAfterScrollMs",
     .type = Type::Integer,
     .minimum = 0,
     .maximum = 120000,
     .description = "Additional settle wait after the scroll before reading."},
    {.name = "maxAttempts",
     .type = Type::Integer,
     .minimum = 1,
     .maximum = 20,
     .description = "Maximum low-level scroll attempts for targeted scroll."},
    {.name = "block",
     .type = Type::String,
     .enum_values = kBlocks,
     .default_value = text_default("center"),
     .description = "Preferred target alignment within the scroller viewport."},
};
// No required members, but closed, so advanced accepts only these six keys.
constexpr Members kAdvancedMembers = members(kAdvancedProps, {}, true);

// Only sessionId is required. refId, text, deltaX and deltaY have no minimum or maximum, so the
// schema leaves target choice and delta sign unconstrained.
constexpr Property kScrollProps[] = {
    kSessionIdPlain,
    {.name = "mode",
     .type = Type::String,
     .enum_values = kScrollModes,
     .description = "Optional scroll mode hint for agents and diagnostics."},
    {.name = "refId", .type = Type::String, .description = "Visible ref id such as chunk-*, ref-*, img-*, or action-*."},
    {.name = "text", .type = Type::String, .description = "Visible text to scroll into view."},
    {.name = "deltaX", .type = Type::Integer, .description = "Horizontal pixel delta for direct scroll requests."},
    {.name = "deltaY", .type = Type::Integer, .description = "Pixel delta to scroll when no ref/text target is supplied."},
    kScreens10,
    kTimeout120s,
    read_format("Use text for normal scroll reads. Use json only when full visual metadata, action candidates, or "
                "diagnostics are required."),
    {.name = "advanced",
     .type = Type::Object,
     .object_members = &kAdvancedMembers,
     .description = "Optional scroller diagnostics and target alignment."},
};

// ---------------------------------------------------------------- 8 web_run_batch

constexpr std::string_view kStepKinds[] = {"read",
                                           "search",
                                           "downloadImages",
                                           "captureScreenshot",
                                           "getPageRegions",
                                           "getActionableElements",
                                           "performAction",
                                           "scroll",
                                           "waitForVisualChange",
                                           "listSessions",
                                           "closeSession"};
// params is an object with no object_members, so it renders only as {"type":"object"} plus its
// description, and any tool parameters pass schema checks.
constexpr Property kStepProps[] = {
    {.name = "id",
     .type = Type::String,
     .description = "Optional step name. Required if a later step references this one via $steps/$actions."},
    {.name = "type", .type = Type::String, .enum_values = kStepKinds},
    {.name = "params",
     .type = Type::Object,
     .description = "Tool parameters; strings may use $steps/$actions refs to earlier named steps."},
    {.name = "sessionId",
     .type = Type::String,
     .description = "Required for closeSession steps; can be a dynamic ref such as $steps.read.sessionId."},
};
constexpr std::string_view kRequiredType[] = {"type"};
// Not closed, so step objects may carry keys beyond id, type, params and sessionId.
constexpr Members kStepMembers = members(kStepProps, kRequiredType);

constexpr std::string_view kRequiredSteps[] = {"steps"};
// steps becomes
// {"type":"array","items":{"type":"object","properties":{...},"required":["type"]},"minItems":1,"maxItems":20}.
// Its item schema has no additionalProperties key because kStepMembers is open.
constexpr Property kBatchProps[] = {
    {.name = "timeoutMs",
     .type = Type::Integer,
     .minimum = 1,
     .maximum = 300000,
     .default_value = integer_default(120000)},
    {.name = "stopOnError",
     .type = Type::Boolean,
     .default_value = flag_default(true),
     .description = "Fail fast on the first transport or semantic step failure. Keep true for dependent action/wait "
                    "chains; false is only for independent best-effort steps."},
    detail("Compact returns workflow status and per-step summaries without embedding every step payload. Full "
           "returns lossless step data and diagnostics."),
    {.name = "steps",
     .type = Type::Array,
     .items = Type::Object,
     .item_members = &kStepMembers,
     .min_items = 1,
     .max_items = 20},
};

// ---------------------------------------------------------------- 9 web_close_read_session

constexpr Property kCloseProps[] = {kSessionIdPlain};

// ---------------------------------------------------------------- 12 web_search_rendered

constexpr std::string_view kSearchEngines[] = {"google", "bing", "duckduckgo", "baidu", "sogou"};
constexpr std::string_view kRequiredQuery[] = {"query"};
// query is the only required key. engine defaults to "google" and must be one of kSearchEngines.
constexpr Property kSearchProps[] = {
    {.name = "query", .type = Type::String, .description = "Search query to run in the local browser."},
    {.name = "engine", .type = Type::String, .enum_values = kSearchEngines, .default_value = text_default("google")},
    kScreens10,
    {.name = "reuseTab",
     .type = Type::Boolean,
     .default_value = flag_default(true),
     .description = "Allow reuse of an exact search worker tab only when no active session owns it. Continue "
                    "same-task work with sessionId; set false only when an isolated duplicate tab is required."},
    kTimeout120s,
    read_format("Use text for normal search result reading. Use json only when full visual metadata, action "
                "candidates, or diagnostics are required."),
};

// ---------------------------------------------------------------- 13 web_download_page_images

constexpr Property kImagesProps[] = {
    {.name = "url", .type = Type::String, .description = "Page to render in the user's browser and scrape images from."},
    {.name = "outputDir",
     .type = Type::String,
     .description = "Absolute persistent output directory; omit for an auto-generated temp directory."},
    {.name = "inlineBase64",
     .type = Type::Boolean,
     .default_value = flag_default(false),
     .description = "When true, skip disk write and return base64 inline. Only use for ≤3 small images "
                    "you need to forward immediately; never for batch scrapes."},
    {.name = "screens",
     .type = Type::Integer,
     .minimum = 1,
     .maximum = 20,
     .default_value = integer_default(10),
     .description = "Viewport-heights to auto-scroll while collecting lazy images."},
    {.name = "reuseTab", .type = Type::Boolean, .default_value = flag_default(false)},
    {.name = "includeBackgrounds",
     .type = Type::Boolean,
     .default_value = flag_default(false),
     .description = "Also collect CSS background-image assets."},
    {.name = "timeoutMs",
     .type = Type::Integer,
     .minimum = 1,
     .maximum = 180000,
     .default_value = integer_default(90000)},
    {.name = "formats",
     .type = Type::Array,
     .items = Type::String,
     .description = "Restrict to specific image formats, e.g. [\"webp\",\"jpg\",\"png\"]."},
    {.name = "minWidth", .type = Type::Integer, .minimum = 0, .description = "Minimum rendered width."},
    {.name = "maxWidth", .type = Type::Integer, .minimum = 0},
    {.name = "minHeight", .type = Type::Integer, .minimum = 0},
    {.name = "maxHeight", .type = Type::Integer, .minimum = 0},
    {.name = "minSize", .type = Type::Integer, .minimum = 0, .description = "Filter by byte size."},
    {.name = "maxSize",
     .type = Type::Integer,
     .minimum = 1,
     .maximum = 20000000,
     .default_value = integer_default(20000000)},
    {.name = "max",
     .type = Type::Integer,
     .minimum = 1,
     .maximum = 100,
     .default_value = integer_default(50),
     .description = "Hard cap on number of images returned."},
};

// ---------------------------------------------------------------- 14 web_capture_screenshot

constexpr std::string_view kPng[] = {"png"};
// Passed to members() without a required list, so neither url nor sessionId is required by the
// schema, and the either-or rule lives only in the descriptions. The single-entry kPng enum limits
// format to "png".
constexpr Property kScreenshotProps[] = {
    {.name = "url",
     .type = Type::String,
     .description = "Page to render and capture. Provide this OR sessionId. Returns a sessionId you can reuse."},
    {.name = "sessionId",
     .type = Type::String,
     .description = "Capture an existing read session's tab instead of opening a new one. Provide this OR url."},
    {.name = "fullPage",
     .type = Type::Boolean,
     .default_value = flag_default(false),
     .description = "Best-effort tall capture by scrolling. Default false captures only the current viewport (always "
                    "reliable)."},
    {.name = "format",
     .type = Type::String,
     .enum_values = kPng,
     .default_value = text_default("png"),
     .description = "Only PNG is supported in v1."},
    {.name = "outputDir",
     .type = Type::String,
     .description = "Absolute directory to write the PNG(s) into. Omit to use an auto-generated temp dir."},
    {.name = "inlineBase64",
     .type = Type::Boolean,
     .default_value = flag_default(false),
     .description = "When true, skip disk write and return base64 inline. Only for a single small viewport capture."},
    {.name = "maxScreens",
     .type = Type::Integer,
     .minimum = 1,
     .maximum = 20,
     .default_value = integer_default(20),
     .description = "Full-page only: viewport-heights to traverse while capturing."},
    {.name = "reuseTab", .type = Type::Boolean, .default_value = flag_default(false)},
    {.name = "timeoutMs",
     .type = Type::Integer,
     .minimum = 1,
     .maximum = 180000,
     .default_value = integer_default(60000)},
};

// ---------------------------------------------------------------- 16 web_bind_tab, 17 web_unbind_tab

constexpr Property kBindProps[] = {
    {.name = "targetId",
     .type = Type::String,
     .description = "Stable tab/target id from web_list_tabs identifying the user tab to borrow. Provide this OR tabId."},
    {.name = "tabId",
     .type = Type::Integer,
     .minimum = 0,
     .description = "Raw chrome tab id to borrow, when already known. Provide this OR targetId."},
    {.name = "screens",
     .type = Type::Integer,
     .minimum = 1,
     .maximum = 10,
     .default_value = integer_default(1),
     .description = "Viewport-heights to read on the first capture of the bound tab."},
    kTimeout120s,
    read_format("Use text for normal reading; json for full visual metadata / action candidates."),
};

// Like web_bind_tab, no required list: each property is individually optional, and targetId here
// overrides the common one.
constexpr Property kUnbindProps[] = {
    {.name = "sessionId",
     .type = Type::String,
     .description = "Session id returned by web_bind_tab. Provide this OR targetId."},
    {.name = "targetId",
     .type = Type::String,
     .description = "Stable tab/target id of the bound tab. Provide this OR sessionId."},
};

// ---------------------------------------------------------------- 18 web_get_search_suggestions

constexpr std::string_view kSuggestionEngines[] = {"google", "amazon"};
constexpr std::string_view kRequiredEngineKeywords[] = {"engine", "keywords"};
// Both engine and keywords are required. keywords is bounded to 1 to 20 strings, and timeoutMs
// starts at 1000 rather than 1.
constexpr Property kSuggestionsProps[] = {
    {.name = "engine",
     .type = Type::String,
     .enum_values = kSuggestionEngines,
     .description = "Which autocomplete API to query."},
    {.name = "keywords",
     .type = Type::Array,
     .items = Type::String,
     .min_items = 1,
     .max_items = 20,
     .description = "Seed keywords to expand (1-20 per call). Each is queried independently and concurrently."},
    {.name = "marketplace",
     .type = Type::String,
     .default_value = text_default("US"),
     .description = "Market code: US, CA, MX, BR, UK, DE, FR, IT, ES, NL, SE, PL, IN, JP, AU (GB is accepted as UK). "
                    "Selects the Amazon marketplace / Google country."},
    {.name = "language",
     .type = Type::String,
     .description = "Google interface language (hl), defaults to the marketplace's language. Ignored for amazon."},
    {.name = "timeoutMs",
     .type = Type::Integer,
     .minimum = 1000,
     .maximum = 30000,
     .default_value = integer_default(10000),
     .description = "Per-request timeout."},
};

// ---------------------------------------------------------------- the catalogue

constexpr Members kNoMembers = {};

// The position in this array is the position in both kToolNames and the descriptor list. Tools
// with kNoMembers still get the five common properties in their input schema.
constexpr Tool kTools[kToolCount] = {
    {"web_read_rendered_page",
     "Read a rendered URL and create a browser session. Use format=text normally; use json only for lossless "
     "visual/action diagnostics. Continue with the returned sessionId, refresh the full read after a document change "
     "or stale_ref, and close the session when finished.",
     members(kReadProps, kRequiredUrl)},
    {"web_continue_rendered_page",
     "Continue an existing Visual Document session by sessionId, usually after scrolling or when a prior read "
     "returned canContinue=true.",
     members(kContinueProps, kRequiredSessionId)},
    {"web_get_actionable_elements",
     "List visible actions without changing the page. Use each response-scoped action-* id verbatim, then refresh "
     "actions after acting, waiting, or a major page change. On stale_ref or a changed document, run a full page "
     "read.",
     members(kActionableProps, kRequiredSessionId)},
    {"web_get_page_regions",
     "Return the shared ZURA-backed Region/Entity/FocusSet index for an active Tarmel browser read session. Use this "
     "before focused reads/actions when a page has many competing visual objects.",
     members(kRegionsProps, kRequiredSessionId)},
    {"web_perform_browser_action",
     "Perform one visible browser action by action-* id in an active session. Get the id from "
     "web_get_actionable_elements or a JSON read result. Pass a typed `action` object describing the intent: "
     "{kind:\"click\"} | {kind:\"fill\",text} | {kind:\"type\",text} | {kind:\"press\",key} | "
     "{kind:\"select\",option} | {kind:\"check\"} | {kind:\"uncheck\"} | {kind:\"open\"} | {kind:\"close\"}. If "
     "status is confirmationRequired ask the user before retrying with policyConfirmationToken. Treat status other "
     "than success as failed and follow recovery.nextAction.",
     members(kPerformProps, kRequiredSessionAndAction)},
    {"web_wait_for_visual_change",
     "Wait after a click, submit, navigation, fill/select/toggle, or async UI update. The wait checks URL, visible "
     "text, document text, scroll, frame registry, and control-state changes, then returns a refreshed Visual "
     "Document. Treat timeout as failed and follow recovery.nextAction.",
     members(kWaitProps, kRequiredSessionId)},
    {"web_scroll_rendered_page",
     "Scroll an active rendered-page session by visible ref, text, or delta and return a refreshed Visual Document. "
     "Use refId/text/delta/screens for normal scrolling; low-level diagnostics knobs live under the optional "
     "`advanced` object.",
     members(kScrollProps, kRequiredSessionId)},
    {"web_run_batch",
     "Run a browser workflow with one shared timeout. Later string fields may use $steps.<id>.<path> or "
     "$actions.<id>.<label>.id. Keep stopOnError=true for dependent chains; use false only for independent "
     "best-effort steps.",
     members(kBatchProps, kRequiredSteps)},
    {"web_close_read_session", "Close a Tarmel local browser read session.", members(kCloseProps, kRequiredSessionId)},
    {"web_list_read_sessions",
     "List active Tarmel-created browser read sessions with stable labels and tab metadata. This does not list every "
     "open Chrome/Edge tab; count=0 only means no Tarmel read session exists yet.",
     kNoMembers},
    {"web_diagnose_browser_bridge",
     "Read-only diagnosis for the local Tarmel browser bridge. Use this to distinguish native host manifest setup, "
     "browser extension/bridge registry connection, and MCP tools/list health. Do not use web_list_read_sessions for "
     "connection diagnosis.",
     kNoMembers},
    {"web_search_rendered",
     "Search through the user's local rendered browser and return the search results page as a Tarmel Visual "
     "Document. The returned session owns a real browser tab; continue with its sessionId and call "
     "web_close_read_session when the search page is no longer needed.",
     members(kSearchProps, kRequiredQuery)},
    {"web_download_page_images",
     "Download rendered-page image assets through the user's browser session, including lazy/srcset images and "
     "optional CSS backgrounds. By default files are written to disk and only paths/metadata are returned. Use "
     "inlineBase64 only for a few small images.",
     members(kImagesProps, kRequiredUrl)},
    {"web_capture_screenshot",
     "Capture a rendered viewport or best-effort full page by URL or sessionId. PNG files are written to disk by "
     "default; use inlineBase64 only for one small viewport. Use web_download_page_images for page image assets.",
     members(kScreenshotProps)},
    {"web_list_tabs",
     "Read-only list of open browser tabs. Use a returned targetId with web_bind_tab. Unlike web_list_read_sessions, "
     "this lists user tabs too.",
     kNoMembers},
    {"web_bind_tab",
     "Borrow an existing user tab by targetId or tabId without navigating it. Returns a sessionId for normal "
     "read/action tools. Borrowed tabs are never auto-closed.",
     members(kBindProps)},
    {"web_unbind_tab",
     "Release a borrowed-tab binding by sessionId or targetId. This never closes the user's tab.",
     members(kUnbindProps)},
    {"web_get_search_suggestions",
     "Expand seed keywords through the Google or Amazon search-box autocomplete APIs directly — no browser "
     "tab, no page rendering, immune to cookie/consent popups. PREFER this over reading SERP pages whenever the goal "
     "is keyword expansion (拓词): it returns the same suggestion list the search box shows, in "
     "milliseconds, for up to 20 seed keywords per call. Amazon entries may carry a category scope (e.g. \"in Beauty "
     "& Personal Care\"). Requires direct internet access from this machine; does not use the browser bridge.",
     members(kSuggestionsProps, kRequiredEngineKeywords)},
};

// ---------------------------------------------------------------- building the JSON

std::string_view type_name(Type t) {
  // Maps each Type to its JSON Schema type word.
  switch (t) {
    case Type::String: return "string";
    case Type::Integer: return "integer";
    case Type::Boolean: return "boolean";
    case Type::Array: return "array";
    case Type::Object: return "object";
  }
  // Reached only by a value outside the enumerators, such as one cast from a raw integer, which is
  // then rendered as a string type.
  return "string";
}

// Copies each view into a JSON string, reserving the array up front so the loop does not
// reallocate.
JsonValue string_list(std::span<const std::string_view> items) {
  JsonArray a;
  a.reserve(items.size());
  for (std::string_view s : items) a.push_back(JsonValue(s));
  return JsonValue(std::move(a));
}

// Declared ahead because schema_of and set_members call each other to render nested objects and
// array items.
JsonValue schema_of(const Property& p);

// properties, required and additionalProperties of an object schema, set into o.
void set_members(JsonObject& o, const Members& m) {
  JsonObject props;
  // "properties" is always set, even for count 0, and descriptor_of depends on this when it looks
  // the key up.
  for (std::size_t i = 0; i < m.count; ++i) props.set(m.properties[i].name, schema_of(m.properties[i]));
  o.set("properties", JsonValue(std::move(props)));
  // An empty required span writes no "required" key at all, rather than an empty array.
  if (!m.required.empty()) o.set("required", string_list(m.required));
  if (m.closed) o.set("additionalProperties", JsonValue(false));
}

// Keys are set in a fixed sequence: type, enum, minimum, maximum, items, minItems, maxItems,
// nested members, default, description. Each optional key is written only when the property has
// it. For example, reuseTab in kReadProps yields type "boolean", default true and its description,
// and nothing else.
JsonValue schema_of(const Property& p) {
  JsonObject o;
  o.set("type", JsonValue(type_name(p.type)));
  if (!p.enum_values.empty()) o.set("enum", string_list(p.enum_values));
  // Tests whether the optional holds a value, not whether the value is nonzero, so a minimum of 0
  // is still written.
  if (p.minimum) o.set("minimum", JsonValue(*p.minimum));
  if (p.maximum) o.set("maximum", JsonValue(*p.maximum));
  // The items schema gets its own type and, when item_members is set, its own properties and
  // required list through the same recursion.
  if (p.items) {
    JsonObject items;
    items.set("type", JsonValue(type_name(*p.items)));
    if (p.item_members) set_members(items, *p.item_members);
    o.set("items", JsonValue(std::move(items)));
  }
  if (p.min_items) o.set("minItems", JsonValue(*p.min_items));
  if (p.max_items) o.set("maxItems", JsonValue(*p.max_items));
  // Nested members go into this same schema object, so an object property carries type, properties
  // and its other keys side by side.
  if (p.object_members) set_members(o, *p.object_members);
  // None writes nothing. The other kinds emit "default" as a JSON string, unsigned integer or
  // boolean taken from the matching field of Default.
  switch (p.default_value.kind) {
    case Default::Kind::None: break;
    case Default::Kind::Text: o.set("default", JsonValue(p.default_value.text)); break;
    case Default::Kind::Integer: o.set("default", JsonValue(p.default_value.integer)); break;
    case Default::Kind::Flag: o.set("default", JsonValue(p.default_value.flag)); break;
  }
  if (!p.description.empty()) o.set("description", JsonValue(p.description));
  return JsonValue(std::move(o));
}

// Builds {"name","description","inputSchema"}, where inputSchema is always a type "object" schema
// holding the tool's own properties plus the common ones.
JsonValue descriptor_of(const Tool& t) {
  JsonObject schema;
  schema.set("type", JsonValue("object"));
  set_members(schema, t.input);
  // set_members has just written "properties", so find returns a pointer to an object here and the
  // as_object reference stays bound to the schema being built.
  JsonValue* props = schema.find("properties");
  JsonObject& p = props->as_object();
  // browser is written after the tool's own properties, so it replaces any browser the tool
  // declares.
  p.set(kCommonBrowser.name, schema_of(kCommonBrowser));
  // The other common properties are written only when the name is absent. For web_bind_tab,
  // targetId keeps the tool's own schema while windowMode, surface and idempotencyKey are added.
  for (const Property& common : kCommonAdded)
    if (!p.find(common.name)) p.set(common.name, schema_of(common));

  JsonObject d;
  d.set("name", JsonValue(t.name));
  d.set("description", JsonValue(t.description));
  d.set("inputSchema", JsonValue(std::move(schema)));
  return JsonValue(std::move(d));
}

}  // namespace

// Built at compile time by an immediately invoked lambda that copies each tool name in kTools
// order. The views point at string literals with static storage, so they stay valid for the whole
// program.
constexpr std::array<std::string_view, kToolCount> kToolNames = [] {
  std::array<std::string_view, kToolCount> names{};
  for (std::size_t i = 0; i < kToolCount; ++i) names[i] = kTools[i].name;
  return names;
}();

// Builds a new descriptor array on each call, one entry per kTools element in catalogue order,
// with nothing cached between calls.
json::JsonArray all_tool_descriptors() {
  JsonArray tools;
  tools.reserve(kToolCount);
  for (const Tool& t : kTools) tools.push_back(descriptor_of(t));
  return tools;
}

}  // namespace tarmel::mcp

/*
 * Declares one plain record per tool and, beside each, a constexpr json_description that maps
 * camelCase JSON keys to its members, which the record codec uses to read the tools/call
 * arguments. parse_tool_args is the one entry point: it reads a record of type T from the
 * arguments value and turns any reader failure into an INVALID_PARAMS error. WindowModeArgs is
 * flattened into the records that embed it, while BrowserActionInput and ScrollAdvancedArgs are
 * read as nested values. The codecs are declared extern at the end and built in args.cpp.
 */
#pragma once

// The argument record of every tool, read from the tools/call `arguments` value. The
// readers check shape and type only: no defaults, limits or value checks, which the
// tool's own branch applies. Keys are matched exactly; keys a record does not know
// are ignored; null leaves an optional member unset. A value's keys are visited in
// byte order, so the first fault in that order is the one reported; a repeated key
// has already been reduced to its last value by the request reader.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/record.hpp"
#include "mcp-server/error.hpp"
#include "protocol/local.hpp"

namespace tarmel::mcp {

// The window options, whose keys stand among the record's own keys in the five
// records that carry them. They are read after the record's required keys.
struct WindowModeArgs {
  // All four are plain strings here; no mode or surface is checked against a list of allowed
  // values at read time.
  std::optional<std::string> window_mode;
  std::optional<std::string> surface;
  std::optional<std::string> target_id;
  std::optional<std::string> idempotency_key;
};

// The description itself has no `window` key; the embedding records add it with json::flattened.
constexpr auto json_description(json::tag<WindowModeArgs>) {
  using json::key;
  using W = WindowModeArgs;
  return json::record<W>("WindowModeArgs", key("windowMode", &W::window_mode), key("surface", &W::surface),
                         key("targetId", &W::target_id), key("idempotencyKey", &W::idempotency_key));
}

// url is the only member not wrapped in std::optional; screens is read as an unsigned 32-bit and
// timeoutMs as an unsigned 64-bit number, with no range applied here.
struct ReadRenderedPageArgs {
  std::string url;
  std::optional<std::string> browser;
  std::optional<std::uint32_t> screens;
  std::optional<bool> reuse_tab;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> format;
  WindowModeArgs window;
};

constexpr auto json_description(json::tag<ReadRenderedPageArgs>) {
  using json::key;
  using A = ReadRenderedPageArgs;
  // The last key, `window`, names no JSON key of its own: json::flattened reads the four
  // WindowModeArgs keys from this same object, so a call writes `windowMode` beside `url`, not
  // under a `window` object.
  return json::record<A>("ReadRenderedPageArgs", key("url", &A::url), key("browser", &A::browser),
                         key("screens", &A::screens), key("reuseTab", &A::reuse_tab),
                         key("timeoutMs", &A::timeout_ms), key("format", &A::format),
                         key("window", &A::window, json::flattened));
}

// Unlike ReadRenderedPageArgs, sessionId is the non-optional member and url is optional, and there
// is no reuseTab key.
struct ContinueRenderedPageArgs {
  std::optional<std::string> url;
  std::string session_id;
  std::optional<std::string> browser;
  std::optional<std::uint32_t> screens;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> format;
  WindowModeArgs window;
};

constexpr auto json_description(json::tag<ContinueRenderedPageArgs>) {
  using json::key;
  using A = ContinueRenderedPageArgs;
  return json::record<A>("ContinueRenderedPageArgs", key("url", &A::url), key("sessionId", &A::session_id),
                         key("browser", &A::browser), key("screens", &A::screens), key("timeoutMs", &A::timeout_ms),
                         key("format", &A::format), key("window", &A::window, json::flattened));
}

// Both members are strings; the session id is not checked against open sessions here.
struct CloseReadSessionArgs {
  std::string session_id;
  std::optional<std::string> browser;
};

constexpr auto json_description(json::tag<CloseReadSessionArgs>) {
  using A = CloseReadSessionArgs;
  return json::record<A>("CloseReadSessionArgs", json::key("sessionId", &A::session_id),
                         json::key("browser", &A::browser));
}

// The three records whose only member is the browser route.
struct ListReadSessionsArgs {
  // The three shapes match, yet each is a distinct type with its own json_description and its own
  // codec line in both lists.
  std::optional<std::string> browser;
};
struct DiagnoseBrowserBridgeArgs {
  std::optional<std::string> browser;
};
struct ListTabsArgs {
  std::optional<std::string> browser;
};

constexpr auto json_description(json::tag<ListReadSessionsArgs>) {
  return json::record<ListReadSessionsArgs>("ListReadSessionsArgs",
                                            json::key("browser", &ListReadSessionsArgs::browser));
}
constexpr auto json_description(json::tag<DiagnoseBrowserBridgeArgs>) {
  return json::record<DiagnoseBrowserBridgeArgs>("DiagnoseBrowserBridgeArgs",
                                                 json::key("browser", &DiagnoseBrowserBridgeArgs::browser));
}
constexpr auto json_description(json::tag<ListTabsArgs>) {
  return json::record<ListTabsArgs>("ListTabsArgs", json::key("browser", &ListTabsArgs::browser));
}

// Every member is optional: targetId and tabId may both be absent or both be present, and the
// tool's branch decides what that means.
struct BindTabArgs {
  std::optional<std::string> browser;
  std::optional<std::string> target_id;
  std::optional<std::uint32_t> tab_id;
  std::optional<std::uint32_t> screens;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> format;
};

constexpr auto json_description(json::tag<BindTabArgs>) {
  using json::key;
  using A = BindTabArgs;
  return json::record<A>("BindTabArgs", key("browser", &A::browser), key("targetId", &A::target_id),
                         key("tabId", &A::tab_id), key("screens", &A::screens), key("timeoutMs", &A::timeout_ms),
                         key("format", &A::format));
}

// All three are optional, so an empty object reads as a record with nothing set.
struct UnbindTabArgs {
  std::optional<std::string> browser;
  std::optional<std::string> session_id;
  std::optional<std::string> target_id;
};

constexpr auto json_description(json::tag<UnbindTabArgs>) {
  using json::key;
  using A = UnbindTabArgs;
  return json::record<A>("UnbindTabArgs", key("browser", &A::browser), key("sessionId", &A::session_id),
                         key("targetId", &A::target_id));
}

struct GetActionableElementsArgs {
  std::string session_id;
  std::optional<std::string> browser;
  std::optional<std::string> detail;
};

constexpr auto json_description(json::tag<GetActionableElementsArgs>) {
  using json::key;
  using A = GetActionableElementsArgs;
  return json::record<A>("GetActionableElementsArgs", key("sessionId", &A::session_id), key("browser", &A::browser),
                         key("detail", &A::detail));
}

// includeRoles and excludeRoles are arrays of strings, so a non-array value or a non-string
// element fails the read; maxResults is read with no limit applied.
struct GetPageRegionsArgs {
  std::string session_id;
  std::optional<std::string> browser;
  std::optional<std::string> query;
  std::optional<std::uint32_t> max_results;
  std::optional<std::vector<std::string>> include_roles;
  std::optional<std::vector<std::string>> exclude_roles;
  std::optional<std::string> detail;
};

constexpr auto json_description(json::tag<GetPageRegionsArgs>) {
  using json::key;
  using A = GetPageRegionsArgs;
  return json::record<A>("GetPageRegionsArgs", key("sessionId", &A::session_id), key("browser", &A::browser),
                         key("query", &A::query), key("maxResults", &A::max_results),
                         key("includeRoles", &A::include_roles), key("excludeRoles", &A::exclude_roles),
                         key("detail", &A::detail));
}

// Same shape as ReadRenderedPageArgs with query in place of url and an added engine key.
struct SearchRenderedArgs {
  std::string query;
  std::optional<std::string> browser;
  std::optional<std::string> engine;
  std::optional<std::uint32_t> screens;
  std::optional<bool> reuse_tab;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> format;
  WindowModeArgs window;
};

constexpr auto json_description(json::tag<SearchRenderedArgs>) {
  using json::key;
  using A = SearchRenderedArgs;
  return json::record<A>("SearchRenderedArgs", key("query", &A::query), key("browser", &A::browser),
                         key("engine", &A::engine), key("screens", &A::screens), key("reuseTab", &A::reuse_tab),
                         key("timeoutMs", &A::timeout_ms), key("format", &A::format),
                         key("window", &A::window, json::flattened));
}

// Sixteen keys with url the only non-optional one; each min/max bound is read on its own, so a
// minWidth above maxWidth is not caught here; minSize, maxSize and timeoutMs are 64-bit, the other
// numbers 32-bit.
struct DownloadPageImagesArgs {
  std::string url;
  std::optional<std::string> browser;
  std::optional<std::uint32_t> screens;
  std::optional<bool> reuse_tab;
  std::optional<bool> include_backgrounds;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::vector<std::string>> formats;
  std::optional<std::uint32_t> min_width;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> min_height;
  std::optional<std::uint32_t> max_height;
  std::optional<std::uint64_t> min_size;
  std::optional<std::uint64_t> max_size;
  std::optional<std::uint32_t> max;
  std::optional<std::string> output_dir;
  std::optional<bool> inline_base64;
};

constexpr auto json_description(json::tag<DownloadPageImagesArgs>) {
  using json::key;
  using A = DownloadPageImagesArgs;
  return json::record<A>(
      "DownloadPageImagesArgs", key("url", &A::url), key("browser", &A::browser), key("screens", &A::screens),
      key("reuseTab", &A::reuse_tab), key("includeBackgrounds", &A::include_backgrounds),
      key("timeoutMs", &A::timeout_ms), key("formats", &A::formats), key("minWidth", &A::min_width),
      key("maxWidth", &A::max_width), key("minHeight", &A::min_height), key("maxHeight", &A::max_height),
      key("minSize", &A::min_size), key("maxSize", &A::max_size), key("max", &A::max),
      key("outputDir", &A::output_dir), key("inlineBase64", &A::inline_base64));
}

// Both url and sessionId are optional, so the reader accepts either, both or neither; choosing
// between them is left to the tool's branch.
struct CaptureScreenshotArgs {
  std::optional<std::string> url;
  std::optional<std::string> session_id;
  std::optional<std::string> browser;
  std::optional<bool> full_page;
  std::optional<std::uint32_t> max_screens;
  std::optional<bool> reuse_tab;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> output_dir;
  std::optional<bool> inline_base64;
  WindowModeArgs window;
};

constexpr auto json_description(json::tag<CaptureScreenshotArgs>) {
  using json::key;
  using A = CaptureScreenshotArgs;
  return json::record<A>("CaptureScreenshotArgs", key("url", &A::url), key("sessionId", &A::session_id),
                         key("browser", &A::browser), key("fullPage", &A::full_page),
                         key("maxScreens", &A::max_screens), key("reuseTab", &A::reuse_tab),
                         key("timeoutMs", &A::timeout_ms), key("outputDir", &A::output_dir),
                         key("inlineBase64", &A::inline_base64), key("window", &A::window, json::flattened));
}

// The typed action of web_perform_browser_action: an object tagged by `kind`, or an
// array of the kind and the variant's member.
struct BrowserActionInput {
  // Click, Check, Uncheck, Open and Close carry nothing beyond their tag; Fill and Type carry
  // `text`, Press carries `key` and Select carries `option`.
  struct Click {};
  struct Fill {
    std::string text;
  };
  struct Type {
    std::string text;
  };
  struct Press {
    std::string key;
  };
  struct Select {
    std::string option;
  };
  struct Check {};
  struct Uncheck {};
  struct Open {};
  struct Close {};
  // Exactly one alternative is held; a default-built BrowserActionInput holds Click, the first.
  std::variant<Click, Fill, Type, Press, Select, Check, Uncheck, Open, Close> kind;
};

constexpr auto json_description(json::tag<BrowserActionInput>) {
  using json::key;
  using json::variant;
  using B = BrowserActionInput;
  // `kind` is the tag key, and each variant entry gives the tag written in JSON and a display
  // name, so {"kind":"fill","text":"hi"} reads as Fill{"hi"}, and a kind outside the nine tags
  // fails the read.
  return json::variant_union<B>(
      "BrowserActionInput", "kind", &B::kind, variant<B::Click>("click", "Click"),
      variant<B::Fill>("fill", "Fill", key("text", &B::Fill::text)),
      variant<B::Type>("type", "Type", key("text", &B::Type::text)),
      variant<B::Press>("press", "Press", key("key", &B::Press::key)),
      variant<B::Select>("select", "Select", key("option", &B::Select::option)), variant<B::Check>("check", "Check"),
      variant<B::Uncheck>("uncheck", "Uncheck"), variant<B::Open>("open", "Open"), variant<B::Close>("close", "Close"));
}

// sessionId and actionId are the non-optional members; action, value and key may all be present in
// one call, and this reader does not decide which of them is used.
struct PerformBrowserActionArgs {
  std::string session_id;
  std::string action_id;
  std::optional<std::string> browser;
  std::optional<BrowserActionInput> action;
  // The older flat form of the action's input.
  std::optional<std::string> value;
  std::optional<std::string> key;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> policy_confirmation_token;
  std::optional<std::string> detail;
  WindowModeArgs window;
};

constexpr auto json_description(json::tag<PerformBrowserActionArgs>) {
  using json::key;
  using A = PerformBrowserActionArgs;
  return json::record<A>("PerformBrowserActionArgs", key("sessionId", &A::session_id),
                         key("actionId", &A::action_id), key("browser", &A::browser), key("action", &A::action),
                         key("value", &A::value), key("key", &A::key), key("timeoutMs", &A::timeout_ms),
                         key("policyConfirmationToken", &A::policy_confirmation_token), key("detail", &A::detail),
                         key("window", &A::window, json::flattened));
}

// The scroll options, nested under `advanced` or given flat beside it.
struct ScrollAdvancedArgs {
  // Every member has a `{}` initializer, so a default-built value has nothing set.
  std::optional<bool> exact{};
  std::optional<std::string> scroller_id{};
  std::optional<std::string> frame_id{};
  std::optional<std::uint64_t> wait_after_scroll_ms{};
  std::optional<std::uint32_t> max_attempts{};
  std::optional<std::string> block{};

  // Compares the six optionals member by member: two values are equal only when each member is
  // unset in both or set to the same value in both.
  friend bool operator==(const ScrollAdvancedArgs&, const ScrollAdvancedArgs&) = default;
};

constexpr auto json_description(json::tag<ScrollAdvancedArgs>) {
  using json::key;
  using A = ScrollAdvancedArgs;
  return json::record<A>("ScrollAdvancedArgs", key("exact", &A::exact), key("scrollerId", &A::scroller_id),
                         key("frameId", &A::frame_id), key("waitAfterScrollMs", &A::wait_after_scroll_ms),
                         key("maxAttempts", &A::max_attempts), key("block", &A::block));
}

// The six scroll options appear twice, inside `advanced` and flat beside it; each copy is read on
// its own, with no merge or conflict check here. deltaX and deltaY are signed 32-bit, so negative
// scroll amounts read, while every other number is unsigned.
struct ScrollRenderedPageArgs {
  std::string session_id;
  std::optional<std::string> browser;
  std::optional<std::string> mode;
  std::optional<std::string> ref_id;
  std::optional<std::string> text;
  std::optional<std::int32_t> delta_x;
  std::optional<std::int32_t> delta_y;
  std::optional<std::uint32_t> screens;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> format;
  std::optional<ScrollAdvancedArgs> advanced;
  std::optional<bool> exact;
  std::optional<std::string> scroller_id;
  std::optional<std::string> frame_id;
  std::optional<std::uint64_t> wait_after_scroll_ms;
  std::optional<std::uint32_t> max_attempts;
  std::optional<std::string> block;
};

constexpr auto json_description(json::tag<ScrollRenderedPageArgs>) {
  using json::key;
  using A = ScrollRenderedPageArgs;
  return json::record<A>("ScrollRenderedPageArgs", key("sessionId", &A::session_id), key("browser", &A::browser),
                         key("mode", &A::mode), key("refId", &A::ref_id), key("text", &A::text),
                         key("deltaX", &A::delta_x), key("deltaY", &A::delta_y), key("screens", &A::screens),
                         key("timeoutMs", &A::timeout_ms), key("format", &A::format),
                         key("advanced", &A::advanced), key("exact", &A::exact), key("scrollerId", &A::scroller_id),
                         key("frameId", &A::frame_id), key("waitAfterScrollMs", &A::wait_after_scroll_ms),
                         key("maxAttempts", &A::max_attempts), key("block", &A::block));
}

// visualChange, text and urlPattern are separate optional conditions; none is required by the
// reader, so a call with only sessionId reads.
struct WaitForVisualChangeArgs {
  std::string session_id;
  std::optional<std::string> browser;
  std::optional<bool> visual_change;
  std::optional<std::string> text;
  std::optional<std::string> url_pattern;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> detail;
};

constexpr auto json_description(json::tag<WaitForVisualChangeArgs>) {
  using json::key;
  using A = WaitForVisualChangeArgs;
  return json::record<A>("WaitForVisualChangeArgs", key("sessionId", &A::session_id), key("browser", &A::browser),
                         key("visualChange", &A::visual_change), key("text", &A::text),
                         key("urlPattern", &A::url_pattern), key("timeoutMs", &A::timeout_ms),
                         key("detail", &A::detail));
}

// The steps are typed protocol batch steps already, so a malformed step fails the
// call before anything reaches a bridge.
struct RunBatchArgs {
  // An empty steps array still reads; each element goes through the protocol's own batch step
  // codec.
  std::vector<protocol::LocalBridgeBatchStep> steps;
  std::optional<std::string> browser;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<bool> stop_on_error;
  std::optional<std::string> detail;
};

constexpr auto json_description(json::tag<RunBatchArgs>) {
  using json::key;
  using A = RunBatchArgs;
  return json::record<A>("RunBatchArgs", key("steps", &A::steps), key("browser", &A::browser),
                         key("timeoutMs", &A::timeout_ms), key("stopOnError", &A::stop_on_error),
                         key("detail", &A::detail));
}

// engine and keywords are the non-optional members; keywords must be an array of strings, and an
// empty array still reads.
struct SuggestionsArgs {
  std::string engine;
  std::vector<std::string> keywords;
  std::optional<std::string> marketplace;
  std::optional<std::string> language;
  std::optional<std::uint64_t> timeout_ms;
};

constexpr auto json_description(json::tag<SuggestionsArgs>) {
  using json::key;
  using A = SuggestionsArgs;
  return json::record<A>("SuggestionsArgs", key("engine", &A::engine), key("keywords", &A::keywords),
                         key("marketplace", &A::marketplace), key("language", &A::language),
                         key("timeoutMs", &A::timeout_ms));
}

// Reads a tool's argument record; a reader fault becomes the INVALID_PARAMS error
// "invalid arguments: " and the fault.
template <class T>
McpResult<T> parse_tool_args(json::JsonValue arguments) {
  // from_value takes the arguments by value, so they are moved in; on failure the reader's message
  // is kept whole after the "invalid arguments: " prefix, and on success the record is moved out.
  auto read = json::from_value<T>(std::move(arguments));
  if (!read) return McpServerError::invalid_params("invalid arguments: " + read.error().message);
  return std::move(*read);
}

}  // namespace tarmel::mcp

// Built once, in args.cpp.
namespace tarmel::json {
// `extern` as the first macro argument declares each codec without building it, so units that
// include this header share the one built in args.cpp; this list must match that file's.
TARMEL_JSON_CODEC(extern, mcp::WindowModeArgs);
TARMEL_JSON_CODEC(extern, mcp::ReadRenderedPageArgs);
TARMEL_JSON_CODEC(extern, mcp::ContinueRenderedPageArgs);
TARMEL_JSON_CODEC(extern, mcp::CloseReadSessionArgs);
TARMEL_JSON_CODEC(extern, mcp::ListReadSessionsArgs);
TARMEL_JSON_CODEC(extern, mcp::DiagnoseBrowserBridgeArgs);
TARMEL_JSON_CODEC(extern, mcp::ListTabsArgs);
TARMEL_JSON_CODEC(extern, mcp::BindTabArgs);
TARMEL_JSON_CODEC(extern, mcp::UnbindTabArgs);
TARMEL_JSON_CODEC(extern, mcp::GetActionableElementsArgs);
TARMEL_JSON_CODEC(extern, mcp::GetPageRegionsArgs);
TARMEL_JSON_CODEC(extern, mcp::SearchRenderedArgs);
TARMEL_JSON_CODEC(extern, mcp::DownloadPageImagesArgs);
TARMEL_JSON_CODEC(extern, mcp::CaptureScreenshotArgs);
TARMEL_JSON_CODEC(extern, mcp::BrowserActionInput);
TARMEL_JSON_CODEC(extern, mcp::PerformBrowserActionArgs);
TARMEL_JSON_CODEC(extern, mcp::ScrollAdvancedArgs);
TARMEL_JSON_CODEC(extern, mcp::ScrollRenderedPageArgs);
TARMEL_JSON_CODEC(extern, mcp::WaitForVisualChangeArgs);
TARMEL_JSON_CODEC(extern, mcp::RunBatchArgs);
TARMEL_JSON_CODEC(extern, mcp::SuggestionsArgs);
}  // namespace tarmel::json

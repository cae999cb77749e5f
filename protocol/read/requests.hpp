#pragma once

// The records that ask the browser to do one thing on a page. Unset optional keys
// are left out when written; they are written compact as the params of a local
// request or a batch step.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "protocol/operation.hpp"

namespace tarmel::protocol::read {

// The form of a read result.
enum class ReadFormat : std::uint8_t { Text, Chunks, Json };

constexpr auto json_description(json::tag<ReadFormat>) {
  return json::enumeration<ReadFormat>("ReadFormat", "text", "chunks", "json");
}

// Read a page at an address, or continue a read session (the address is still
// required then).
struct ReadRequest {
  std::string url;
  std::optional<std::uint32_t> screens;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<bool> reuse_tab;
  std::optional<std::string> session_id;
  std::optional<ReadFormat> format;
  // Unset keeps the extension's chunk delta default.
  std::optional<bool> incremental;
  std::optional<BrowserOperationOptions> operation;

  friend bool operator==(const ReadRequest&, const ReadRequest&) = default;
};

constexpr auto json_description(json::tag<ReadRequest>) {
  using json::key;
  using R = ReadRequest;
  return json::record<R>("ReadRequest", key("url", &R::url), key("screens", &R::screens),
                         key("timeoutMs", &R::timeout_ms), key("reuseTab", &R::reuse_tab),
                         key("sessionId", &R::session_id), key("format", &R::format),
                         key("incremental", &R::incremental, json::may_be_left_out),
                         key("operation", &R::operation, json::may_be_left_out));
}

// List the actionable elements of a session's page without changing it.
struct ActionCandidatesRequest {
  std::string session_id;

  friend bool operator==(const ActionCandidatesRequest&, const ActionCandidatesRequest&) = default;
};

constexpr auto json_description(json::tag<ActionCandidatesRequest>) {
  return json::record<ActionCandidatesRequest>("ActionCandidatesRequest",
                                               json::key("sessionId", &ActionCandidatesRequest::session_id));
}

// Ask for the page's index of regions, entities and focus sets.
struct RegionRetrievalRequest {
  std::string session_id;
  std::optional<std::string> query;
  std::optional<std::uint32_t> max_results;
  std::vector<std::string> include_roles;
  std::vector<std::string> exclude_roles;

  friend bool operator==(const RegionRetrievalRequest&, const RegionRetrievalRequest&) = default;
};

constexpr auto json_description(json::tag<RegionRetrievalRequest>) {
  using json::key;
  using R = RegionRetrievalRequest;
  return json::record<R>("RegionRetrievalRequest", json::optionals_may_be_left_out, key("sessionId", &R::session_id),
                         key("query", &R::query), key("maxResults", &R::max_results),
                         key("includeRoles", &R::include_roles, json::defaulted),
                         key("excludeRoles", &R::exclude_roles, json::defaulted));
}

// Perform one visible action in a session. The typed action form of batch steps is
// turned into `value` / `key` before this record is read.
struct BrowserActionRequest {
  std::string session_id;
  std::string action_id;
  std::optional<std::string> value;
  std::optional<std::string> key;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> policy_confirmation_token;
  std::optional<BrowserOperationOptions> operation;

  friend bool operator==(const BrowserActionRequest&, const BrowserActionRequest&) = default;
};

constexpr auto json_description(json::tag<BrowserActionRequest>) {
  using json::key;
  using R = BrowserActionRequest;
  return json::record<R>("BrowserActionRequest", json::optionals_may_be_left_out, key("sessionId", &R::session_id),
                         key("actionId", &R::action_id), key("value", &R::value), key("key", &R::key),
                         key("timeoutMs", &R::timeout_ms),
                         key("policyConfirmationToken", &R::policy_confirmation_token),
                         key("operation", &R::operation));
}

// Scroll a session's page by a reference, a text or a pixel delta, then read again.
struct BrowserScrollRequest {
  std::string session_id;
  std::optional<std::string> mode;
  std::optional<std::string> ref_id;
  std::optional<std::string> text;
  std::optional<std::int32_t> delta_x;
  std::optional<std::int32_t> delta_y;
  std::optional<bool> exact;
  std::optional<std::string> scroller_id;
  std::optional<std::string> frame_id;
  std::optional<std::uint64_t> wait_after_scroll_ms;
  std::optional<std::uint32_t> max_attempts;
  std::optional<std::string> block;
  std::optional<std::uint32_t> screens;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<ReadFormat> format;

  friend bool operator==(const BrowserScrollRequest&, const BrowserScrollRequest&) = default;
};

constexpr auto json_description(json::tag<BrowserScrollRequest>) {
  using json::key;
  using R = BrowserScrollRequest;
  return json::record<R>(
      "BrowserScrollRequest", json::optionals_may_be_left_out, key("sessionId", &R::session_id),
      key("mode", &R::mode), key("refId", &R::ref_id), key("text", &R::text), key("deltaX", &R::delta_x),
      key("deltaY", &R::delta_y), key("exact", &R::exact), key("scrollerId", &R::scroller_id),
      key("frameId", &R::frame_id), key("waitAfterScrollMs", &R::wait_after_scroll_ms),
      key("maxAttempts", &R::max_attempts), key("block", &R::block), key("screens", &R::screens),
      key("timeoutMs", &R::timeout_ms), key("format", &R::format));
}

// Wait for a change of a session's page, then read it again.
struct VisualChangeWaitRequest {
  std::string session_id;
  std::optional<bool> visual_change;
  std::optional<std::string> text;
  std::optional<std::string> url_pattern;
  std::optional<std::uint64_t> timeout_ms;

  friend bool operator==(const VisualChangeWaitRequest&, const VisualChangeWaitRequest&) = default;
};

constexpr auto json_description(json::tag<VisualChangeWaitRequest>) {
  using json::key;
  using R = VisualChangeWaitRequest;
  return json::record<R>("VisualChangeWaitRequest", json::optionals_may_be_left_out,
                         key("sessionId", &R::session_id), key("visualChange", &R::visual_change),
                         key("text", &R::text), key("urlPattern", &R::url_pattern),
                         key("timeoutMs", &R::timeout_ms));
}

// List the open browser tabs. It has no keys: any object reads, it is written {}.
struct ListTabsRequest {
  friend bool operator==(const ListTabsRequest&, const ListTabsRequest&) = default;
};

constexpr auto json_description(json::tag<ListTabsRequest>) { return json::record<ListTabsRequest>("ListTabsRequest"); }

// Borrow an existing user tab. Neither identifying key is required here; the
// callers check that one is given.
struct BindTabRequest {
  std::optional<std::string> target_id;
  std::optional<std::uint32_t> tab_id;
  std::optional<std::uint32_t> screens;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<ReadFormat> format;

  friend bool operator==(const BindTabRequest&, const BindTabRequest&) = default;
};

constexpr auto json_description(json::tag<BindTabRequest>) {
  using json::key;
  using R = BindTabRequest;
  return json::record<R>("BindTabRequest", json::optionals_may_be_left_out, key("targetId", &R::target_id),
                         key("tabId", &R::tab_id), key("screens", &R::screens), key("timeoutMs", &R::timeout_ms),
                         key("format", &R::format));
}

// Release a borrowed tab; the user's tab is never closed.
struct UnbindTabRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> target_id;

  friend bool operator==(const UnbindTabRequest&, const UnbindTabRequest&) = default;
};

constexpr auto json_description(json::tag<UnbindTabRequest>) {
  using json::key;
  using R = UnbindTabRequest;
  return json::record<R>("UnbindTabRequest", json::optionals_may_be_left_out, key("sessionId", &R::session_id),
                         key("targetId", &R::target_id));
}

}  // namespace tarmel::protocol::read

// Built once, in requests.cpp.
namespace tarmel::json {
TARMEL_JSON_CODEC(extern, protocol::read::ReadRequest);
TARMEL_JSON_CODEC(extern, protocol::read::ActionCandidatesRequest);
TARMEL_JSON_CODEC(extern, protocol::read::RegionRetrievalRequest);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserActionRequest);
TARMEL_JSON_CODEC(extern, protocol::read::BrowserScrollRequest);
TARMEL_JSON_CODEC(extern, protocol::read::VisualChangeWaitRequest);
TARMEL_JSON_CODEC(extern, protocol::read::ListTabsRequest);
TARMEL_JSON_CODEC(extern, protocol::read::BindTabRequest);
TARMEL_JSON_CODEC(extern, protocol::read::UnbindTabRequest);
}  // namespace tarmel::json

#pragma once

// What a tool's branch makes of some argument texts after the record was read: the
// browser route, the read format, the search engine, the payload detail, trimmed
// identifiers, the typed action and the merged scroll options.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp-server/front/args.hpp"
#include "bridge/paths.hpp"
#include "mcp-server/front/error.hpp"
#include "protocol/read/requests.hpp"
#include "protocol/search.hpp"

namespace tarmel::mcp {

enum class ResponseDetail : std::uint8_t { Compact, Full };

// The route named by `browser` (else TARMEL_BROWSER); none is automatic routing.
McpResult<std::optional<bridge::BrowserKind>> parse_browser_arg(const std::optional<std::string>& browser);

// Exactly "text", "chunks" or "json"; unset is text.
McpResult<protocol::read::ReadFormat> parse_read_format(const std::optional<std::string>& format);

// Trimmed, lower-cased, "ddg" for duckduckgo; unset is google.
McpResult<protocol::SearchEngine> parse_search_engine(const std::optional<std::string>& engine);

// Exactly "compact" or "full"; unset is compact.
McpResult<ResponseDetail> parse_response_detail(const std::optional<std::string>& detail);

// Trimmed of Unicode white space; nothing left is unset.
std::optional<std::string> normalize_optional_str(std::optional<std::string> text);

// What becomes the action request's `value` and `key`.
struct NormalizedAction {
  std::optional<std::string> value;
  std::optional<std::string> key;

  friend bool operator==(const NormalizedAction&, const NormalizedAction&) = default;
};

// The typed action, or the older flat `value` / `key`, never both.
McpResult<NormalizedAction> normalize_perform_action_input(std::optional<BrowserActionInput> action,
                                                          std::optional<std::string> value,
                                                          std::optional<std::string> key);

// Each scroll option from `advanced` where it is set there, else the flat one.
ScrollAdvancedArgs flatten_scroll_advanced(const ScrollRenderedPageArgs& args);

}  // namespace tarmel::mcp

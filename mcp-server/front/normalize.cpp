/*
 * Turns a tool's raw optional argument strings into typed choices. Each parser gives a default
 * when the value is unset and an INVALID_PARAMS error for text it does not accept. The action and
 * scroll helpers reconcile the typed nested forms with the older flat fields. An action takes one
 * form or the other, never both, while the scroll options merge field by field.
 */
#include "mcp-server/front/normalize.hpp"

#include <variant>

#include "bridge/routing.hpp"

namespace tarmel::mcp {

McpResult<std::optional<bridge::BrowserKind>> parse_browser_arg(const std::optional<std::string>& browser) {
  auto choice = bridge::routing::browser_arg_or_env(browser);
  // Only the routing error's message is kept, and the failure becomes INVALID_PARAMS whatever its
  // first kind.
  if (!choice) return McpServerError::invalid_params(choice.error().message);
  return *choice;
}

McpResult<protocol::read::ReadFormat> parse_read_format(const std::optional<std::string>& format) {
  using protocol::read::ReadFormat;
  // Matching is exact, so "Text" or " text" fall through to the error.
  if (!format || *format == "text") return ReadFormat::Text;
  if (*format == "chunks") return ReadFormat::Chunks;
  if (*format == "json") return ReadFormat::Json;
  return McpServerError::invalid_params("unsupported read format: " + *format);
}

McpResult<protocol::SearchEngine> parse_search_engine(const std::optional<std::string>& engine) {
  // Unset becomes "google" so that the same parser decides the default; trimming, lower-casing and
  // the "ddg" alias are left to search_engine_from_str.
  auto parsed = protocol::search_engine_from_str(engine ? std::string_view(*engine) : "google");
  if (!parsed) return McpServerError::invalid_params(parsed.error().message);
  return *parsed;
}

McpResult<ResponseDetail> parse_response_detail(const std::optional<std::string>& detail) {
  if (!detail || *detail == "compact") return ResponseDetail::Compact;
  if (*detail == "full") return ResponseDetail::Full;
  return McpServerError::invalid_params("unsupported response detail: " + *detail);
}

std::optional<std::string> normalize_optional_str(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = protocol::trim_unicode_space(*text);
  // A value of only white space counts as unset, so "  " and an absent value behave alike.
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

McpResult<NormalizedAction> normalize_perform_action_input(std::optional<BrowserActionInput> action,
                                                          std::optional<std::string> value,
                                                          std::optional<std::string> key) {
  // With no typed action the flat fields pass through unchanged, even when both are set.
  if (!action) return NormalizedAction{std::move(value), std::move(key)};
  // Any flat field next to a typed action is refused, even one that would agree with it.
  if (value || key)
    return McpServerError::invalid_params(
        "pass either the typed `action` object or the deprecated flat `value`/`key`, not both");
  using B = BrowserActionInput;
  NormalizedAction out;
  std::visit(
      [&](auto& v) {
        using V = std::decay_t<decltype(v)>;
        // Fill and Type put their text into value, Select puts its option into value, and Press
        // puts its key into key. Any other kind leaves both unset.
        if constexpr (std::is_same_v<V, B::Fill> || std::is_same_v<V, B::Type>)
          out.value = std::move(v.text);
        else if constexpr (std::is_same_v<V, B::Select>)
          out.value = std::move(v.option);
        else if constexpr (std::is_same_v<V, B::Press>)
          out.key = std::move(v.key);
      },
      action->kind);
  return out;
}

ScrollAdvancedArgs flatten_scroll_advanced(const ScrollRenderedPageArgs& args) {
  // When advanced is absent, this all-unset value makes every pick fall to the flat field.
  const ScrollAdvancedArgs none;
  const ScrollAdvancedArgs& inner = args.advanced ? *args.advanced : none;
  // The nested value wins when it is set. For example, advanced with only block set, plus flat
  // block and exact, takes block from advanced and exact from the flat field.
  const auto pick = [](const auto& nested, const auto& flat) { return nested ? nested : flat; };
  return ScrollAdvancedArgs{pick(inner.exact, args.exact),
                            pick(inner.scroller_id, args.scroller_id),
                            pick(inner.frame_id, args.frame_id),
                            pick(inner.wait_after_scroll_ms, args.wait_after_scroll_ms),
                            pick(inner.max_attempts, args.max_attempts),
                            pick(inner.block, args.block)};
}

}  // namespace tarmel::mcp

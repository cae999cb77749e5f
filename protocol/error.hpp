#pragma once

// The browser chain's error codes, their texts and their JSON form.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "json/record.hpp"

namespace tarmel::protocol {

// The error codes of the browser tool chain in their fixed order, one row each: the
// variant, the code string, the display text (whole, or what comes before the
// message or the sizes) and what the code carries. The enumeration, the JSON form and
// the texts all come from this list.
#define TARMEL_BRIDGE_ERRORS(X)                                                                       \
  X(BridgeNotConnected, "BRIDGE_NOT_CONNECTED", "bridge is not connected", nothing)                   \
  X(ExtensionNotConnected, "EXTENSION_NOT_CONNECTED", "extension is not connected", nothing)          \
  X(BrowserCommandTimeout, "BROWSER_COMMAND_TIMEOUT", "browser command timed out", nothing)           \
  X(CommandResultUnknown, "COMMAND_RESULT_UNKNOWN", "command was dispatched but its result was lost: ", \
    message)                                                                                          \
  X(SensitiveDomainBlocked, "SENSITIVE_DOMAIN_BLOCKED", "sensitive domain is blocked", nothing)       \
  X(PageReadFailed, "PAGE_READ_FAILED", "page read failed: ", message)                                \
  X(ScreenshotCaptureFailed, "SCREENSHOT_CAPTURE_FAILED", "screenshot capture failed: ", message)     \
  X(ActionElementsFailed, "ACTION_ELEMENTS_FAILED", "action element query failed: ", message)         \
  X(PageRegionsFailed, "PAGE_REGIONS_FAILED", "page region query failed: ", message)                  \
  X(BrowserActionFailed, "BROWSER_ACTION_FAILED", "browser action failed: ", message)                 \
  X(BrowserScrollFailed, "BROWSER_SCROLL_FAILED", "browser scroll failed: ", message)                 \
  X(VisualWaitFailed, "VISUAL_WAIT_FAILED", "visual wait failed: ", message)                          \
  X(SessionListFailed, "SESSION_LIST_FAILED", "session list failed: ", message)                       \
  X(SessionCloseFailed, "SESSION_CLOSE_FAILED", "session close failed: ", message)                    \
  X(TabListFailed, "TAB_LIST_FAILED", "tab list failed: ", message)                                   \
  X(BindTabFailed, "BIND_TAB_FAILED", "bind tab failed: ", message)                                   \
  X(UnbindTabFailed, "UNBIND_TAB_FAILED", "unbind tab failed: ", message)                             \
  X(InvalidRequest, "INVALID_REQUEST", "invalid request: ", message)                                  \
  X(PayloadTooLarge, "PAYLOAD_TOO_LARGE", "payload too large: ", sizes)                               \
  X(Unauthenticated, "UNAUTHENTICATED", "unauthenticated: ", message)                                 \
  X(InternalError, "INTERNAL_ERROR", "internal error: ", message)

enum class BridgeErrorCode : std::uint8_t {
#define TARMEL_BRIDGE_ERROR_ENUMERATOR(variant, code, display, carries) variant,
  TARMEL_BRIDGE_ERRORS(TARMEL_BRIDGE_ERROR_ENUMERATOR)
#undef TARMEL_BRIDGE_ERROR_ENUMERATOR
};

// What a code carries besides itself.
enum class BridgeErrorMembers : std::uint8_t { nothing, message, sizes };

struct BridgeErrorCodeInfo {
  std::string_view code;     // "PAGE_READ_FAILED"
  std::string_view variant;  // "PageReadFailed"
  std::string_view display;  // "page read failed: "
  BridgeErrorMembers members;
};

inline constexpr BridgeErrorCodeInfo kBridgeErrorCodes[] = {
#define TARMEL_BRIDGE_ERROR_INFO(variant, code, display, carries) \
  {code, #variant, display, BridgeErrorMembers::carries},
    TARMEL_BRIDGE_ERRORS(TARMEL_BRIDGE_ERROR_INFO)
#undef TARMEL_BRIDGE_ERROR_INFO
};

inline constexpr std::size_t kBridgeErrorCodeCount = std::size(kBridgeErrorCodes);

constexpr const BridgeErrorCodeInfo& info_of(BridgeErrorCode code) {
  return kBridgeErrorCodes[static_cast<std::size_t>(code)];
}

// The error value of the whole chain. A code carries nothing, a message, or (payload
// too large) two byte counts; the members a code does not carry stay empty.
struct BridgeError {
  BridgeErrorCode code = BridgeErrorCode::InternalError;
  std::string message;
  std::uint64_t actual = 0;
  std::uint64_t max = 0;

  static BridgeError of(BridgeErrorCode code) { return BridgeError{code, {}, 0, 0}; }
  static BridgeError with_message(BridgeErrorCode code, std::string message) {
    return BridgeError{code, std::move(message), 0, 0};
  }
  static BridgeError payload_too_large(std::uint64_t actual, std::uint64_t max) {
    return BridgeError{BridgeErrorCode::PayloadTooLarge, {}, actual, max};
  }
  static BridgeError invalid_request(std::string message) {
    return with_message(BridgeErrorCode::InvalidRequest, std::move(message));
  }
  static BridgeError internal(std::string message) {
    return with_message(BridgeErrorCode::InternalError, std::move(message));
  }

  // "PAGE_READ_FAILED"
  std::string_view code_str() const;
  // "PageReadFailed"
  std::string_view variant_name() const;
  bool carries_message() const { return carries_message(code); }
  static constexpr bool carries_message(BridgeErrorCode code) {
    return info_of(code).members == BridgeErrorMembers::message;
  }

  // "page read failed: ..." / "payload too large: N bytes exceeds M byte cap"
  std::string display() const;
  // "PageReadFailed { message: \"...\" }"
  std::string debug() const;

  friend bool operator==(const BridgeError&, const BridgeError&) = default;
};

namespace detail {

// The JSON variant of code I: its code string, its variant name and its members.
template <std::size_t I>
constexpr auto bridge_error_variant() {
  using E = BridgeError;
  constexpr BridgeErrorCodeInfo c = kBridgeErrorCodes[I];
  if constexpr (c.members == BridgeErrorMembers::message)
    return json::variant<E>(c.code, c.variant, json::key("message", &E::message));
  else if constexpr (c.members == BridgeErrorMembers::sizes)
    return json::variant<E>(c.code, c.variant, json::key("actual", &E::actual), json::key("max", &E::max));
  else
    return json::variant<E>(c.code, c.variant);
}

template <std::size_t... I>
constexpr auto bridge_error_union(std::index_sequence<I...>) {
  return json::flat_union<BridgeError>("BridgeError", "code", &BridgeError::code, bridge_error_variant<I>()...);
}

}  // namespace detail

constexpr auto json_description(json::tag<BridgeError>) {
  return detail::bridge_error_union(std::make_index_sequence<kBridgeErrorCodeCount>{});
}

}  // namespace tarmel::protocol

// Built once, in error.cpp.
namespace tarmel::json {
TARMEL_JSON_CODEC(extern, protocol::BridgeError);
}  // namespace tarmel::json

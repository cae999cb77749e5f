#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.hpp"

namespace tarmel::protocol {

// The error codes of the browser tool chain, in their fixed order.
enum class BridgeErrorCode : std::uint8_t {
  BridgeNotConnected,
  ExtensionNotConnected,
  BrowserCommandTimeout,
  CommandResultUnknown,
  SensitiveDomainBlocked,
  PageReadFailed,
  ScreenshotCaptureFailed,
  ActionElementsFailed,
  PageRegionsFailed,
  BrowserActionFailed,
  BrowserScrollFailed,
  VisualWaitFailed,
  SessionListFailed,
  SessionCloseFailed,
  TabListFailed,
  BindTabFailed,
  UnbindTabFailed,
  InvalidRequest,
  PayloadTooLarge,
  Unauthenticated,
  InternalError,
};

inline constexpr std::size_t kBridgeErrorCodeCount = 21;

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
  static bool carries_message(BridgeErrorCode code);

  // "page read failed: ..." / "payload too large: N bytes exceeds M byte cap"
  std::string display() const;
  // "PageReadFailed { message: \"...\" }"
  std::string debug() const;

  friend bool operator==(const BridgeError&, const BridgeError&) = default;
};

constexpr auto json_description(json::tag<BridgeError>) {
  using json::key;
  using json::variant;
  using E = BridgeError;
  constexpr auto message = key("message", &E::message);
  return json::flat_union<E>(
      "BridgeError", "code", &E::code,
      variant<E>("BRIDGE_NOT_CONNECTED", "BridgeNotConnected"),
      variant<E>("EXTENSION_NOT_CONNECTED", "ExtensionNotConnected"),
      variant<E>("BROWSER_COMMAND_TIMEOUT", "BrowserCommandTimeout"),
      variant<E>("COMMAND_RESULT_UNKNOWN", "CommandResultUnknown", message),
      variant<E>("SENSITIVE_DOMAIN_BLOCKED", "SensitiveDomainBlocked"),
      variant<E>("PAGE_READ_FAILED", "PageReadFailed", message),
      variant<E>("SCREENSHOT_CAPTURE_FAILED", "ScreenshotCaptureFailed", message),
      variant<E>("ACTION_ELEMENTS_FAILED", "ActionElementsFailed", message),
      variant<E>("PAGE_REGIONS_FAILED", "PageRegionsFailed", message),
      variant<E>("BROWSER_ACTION_FAILED", "BrowserActionFailed", message),
      variant<E>("BROWSER_SCROLL_FAILED", "BrowserScrollFailed", message),
      variant<E>("VISUAL_WAIT_FAILED", "VisualWaitFailed", message),
      variant<E>("SESSION_LIST_FAILED", "SessionListFailed", message),
      variant<E>("SESSION_CLOSE_FAILED", "SessionCloseFailed", message),
      variant<E>("TAB_LIST_FAILED", "TabListFailed", message),
      variant<E>("BIND_TAB_FAILED", "BindTabFailed", message),
      variant<E>("UNBIND_TAB_FAILED", "UnbindTabFailed", message),
      variant<E>("INVALID_REQUEST", "InvalidRequest", message),
      variant<E>("PAYLOAD_TOO_LARGE", "PayloadTooLarge", key("actual", &E::actual), key("max", &E::max)),
      variant<E>("UNAUTHENTICATED", "Unauthenticated", message),
      variant<E>("INTERNAL_ERROR", "InternalError", message));
}

}  // namespace tarmel::protocol

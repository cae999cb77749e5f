#include "protocol/error.hpp"

#include "json/writer.hpp"

namespace tarmel::protocol {

namespace {

struct CodeText {
  std::string_view code;
  std::string_view variant;
  std::string_view display;  // the whole text, or the prefix before the message
};

constexpr CodeText kCodes[kBridgeErrorCodeCount] = {
    {"BRIDGE_NOT_CONNECTED", "BridgeNotConnected", "bridge is not connected"},
    {"EXTENSION_NOT_CONNECTED", "ExtensionNotConnected", "extension is not connected"},
    {"BROWSER_COMMAND_TIMEOUT", "BrowserCommandTimeout", "browser command timed out"},
    {"COMMAND_RESULT_UNKNOWN", "CommandResultUnknown", "command was dispatched but its result was lost: "},
    {"SENSITIVE_DOMAIN_BLOCKED", "SensitiveDomainBlocked", "sensitive domain is blocked"},
    {"PAGE_READ_FAILED", "PageReadFailed", "page read failed: "},
    {"SCREENSHOT_CAPTURE_FAILED", "ScreenshotCaptureFailed", "screenshot capture failed: "},
    {"ACTION_ELEMENTS_FAILED", "ActionElementsFailed", "action element query failed: "},
    {"PAGE_REGIONS_FAILED", "PageRegionsFailed", "page region query failed: "},
    {"BROWSER_ACTION_FAILED", "BrowserActionFailed", "browser action failed: "},
    {"BROWSER_SCROLL_FAILED", "BrowserScrollFailed", "browser scroll failed: "},
    {"VISUAL_WAIT_FAILED", "VisualWaitFailed", "visual wait failed: "},
    {"SESSION_LIST_FAILED", "SessionListFailed", "session list failed: "},
    {"SESSION_CLOSE_FAILED", "SessionCloseFailed", "session close failed: "},
    {"TAB_LIST_FAILED", "TabListFailed", "tab list failed: "},
    {"BIND_TAB_FAILED", "BindTabFailed", "bind tab failed: "},
    {"UNBIND_TAB_FAILED", "UnbindTabFailed", "unbind tab failed: "},
    {"INVALID_REQUEST", "InvalidRequest", "invalid request: "},
    {"PAYLOAD_TOO_LARGE", "PayloadTooLarge", "payload too large: "},
    {"UNAUTHENTICATED", "Unauthenticated", "unauthenticated: "},
    {"INTERNAL_ERROR", "InternalError", "internal error: "},
};

const CodeText& text_of(BridgeErrorCode c) { return kCodes[static_cast<std::size_t>(c)]; }

}  // namespace

std::string_view BridgeError::code_str() const { return text_of(code).code; }

std::string_view BridgeError::variant_name() const { return text_of(code).variant; }

bool BridgeError::carries_message(BridgeErrorCode c) {
  switch (c) {
    case BridgeErrorCode::BridgeNotConnected:
    case BridgeErrorCode::ExtensionNotConnected:
    case BridgeErrorCode::BrowserCommandTimeout:
    case BridgeErrorCode::SensitiveDomainBlocked:
    case BridgeErrorCode::PayloadTooLarge: return false;
    default: return true;
  }
}

std::string BridgeError::display() const {
  std::string s(text_of(code).display);
  if (code == BridgeErrorCode::PayloadTooLarge) {
    json::write_u64(s, actual);
    s += " bytes exceeds ";
    json::write_u64(s, max);
    s += " byte cap";
  } else if (carries_message()) {
    s += message;
  }
  return s;
}

std::string BridgeError::debug() const {
  std::string s(variant_name());
  if (code == BridgeErrorCode::PayloadTooLarge) {
    s += " { actual: ";
    json::write_u64(s, actual);
    s += ", max: ";
    json::write_u64(s, max);
    s += " }";
  } else if (carries_message()) {
    s += " { message: ";
    json::errors::append_debug_quoted(s, message);
    s += " }";
  }
  return s;
}

}  // namespace tarmel::protocol

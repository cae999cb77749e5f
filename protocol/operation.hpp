#pragma once

// How an operation runs: its window, the tab it works on, and the options every operation carries.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"

namespace tarmel::protocol {

// The window an operation runs in.
enum class WindowMode : std::uint8_t { Background, Foreground };

// Whether an operation targets a tab the system opened or a user tab it borrowed.
enum class OperationSurface : std::uint8_t { Owned, Borrowed };

constexpr auto json_description(json::tag<WindowMode>) {
  return json::enumeration<WindowMode>("WindowMode", "background", "foreground");
}
constexpr auto json_description(json::tag<OperationSurface>) {
  return json::enumeration<OperationSurface>("OperationSurface", "owned", "borrowed");
}

// Options that travel with every operation that opens or drives a browser tab. A
// present record with nothing set ({}) differs from an absent one.
struct BrowserOperationOptions {
  std::optional<std::string> operation_id;
  std::optional<std::string> target_id;
  std::optional<WindowMode> window_mode;
  std::optional<OperationSurface> surface;
  // The caller's retry key; echoed as the operation id.
  std::optional<std::string> idempotency_key;

  friend bool operator==(const BrowserOperationOptions&, const BrowserOperationOptions&) = default;
};

constexpr auto json_description(json::tag<BrowserOperationOptions>) {
  using json::key;
  using O = BrowserOperationOptions;
  return json::record<O>("BrowserOperationOptions", json::optionals_may_be_left_out,
                         key("operationId", &O::operation_id), key("targetId", &O::target_id),
                         key("windowMode", &O::window_mode), key("surface", &O::surface),
                         key("idempotencyKey", &O::idempotency_key));
}

}  // namespace tarmel::protocol

// Built once, in operation.cpp.
namespace tarmel::json {
TARMEL_JSON_CODEC(extern, protocol::BrowserOperationOptions);
}  // namespace tarmel::json

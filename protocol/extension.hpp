#pragma once

// The native messages between the browser extension and the bridge host: what the
// extension sends (read from the JSON value of one message) and the commands and
// pongs the host sends back (written compact, `params` as a value, so sorted).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/record.hpp"
#include "protocol/error.hpp"
#include "protocol/local_kinds.hpp"
#include "protocol/read/actions_download.hpp"
#include "protocol/read/requests.hpp"

namespace tarmel::protocol {

// ---------------------------------------------------------------- from the extension

// One message of the extension, tagged by `type`. The host reads it with
// json::from_value after parsing the message text; there is no direct-text path.
struct ExtensionMessage {
  // The extension opened its port and says who it is.
  struct ExtensionReady {
    std::string device_id;
    std::string extension_version;
    // Any text; when set the host prefers it to the browser it took from the origin.
    std::optional<std::string> browser;
    friend bool operator==(const ExtensionReady&, const ExtensionReady&) = default;
  };
  // The outcome of one command. Both members may be set, or neither: the reader
  // does not judge that, the host does.
  struct Result {
    std::string request_id;
    std::optional<json::JsonValue> data;  // a JSON null reads as unset
    std::optional<BridgeError> error;
    friend bool operator==(const Result&, const Result&) = default;
  };
  struct Ping {
    std::string request_id;
    std::optional<std::uint64_t> ts_ms;  // checked, not used
    friend bool operator==(const Ping&, const Ping&) = default;
  };

  using Kind = std::variant<ExtensionReady, Result, Ping>;
  Kind kind;

  friend bool operator==(const ExtensionMessage&, const ExtensionMessage&) = default;
};

constexpr auto json_description(json::tag<ExtensionMessage>) {
  using json::key;
  using json::may_be_left_out;
  using json::variant;
  using M = ExtensionMessage;
  return json::variant_union<M>(
      "ExtensionMessage", "type", &M::kind,
      variant<M::ExtensionReady>("extensionReady", "ExtensionReady", key("deviceId", &M::ExtensionReady::device_id),
                                 key("extensionVersion", &M::ExtensionReady::extension_version),
                                 key("browser", &M::ExtensionReady::browser, may_be_left_out)),
      // The array form of a result always has all three values.
      variant<M::Result>("result", "Result", key("requestId", &M::Result::request_id), key("data", &M::Result::data),
                         key("error", &M::Result::error)),
      variant<M::Ping>("ping", "Ping", key("requestId", &M::Ping::request_id),
                       key("tsMs", &M::Ping::ts_ms, may_be_left_out)));
}

// ---------------------------------------------------------------- to the extension

// What the extension is asked to do: the commands of the local request kinds
// (local_kinds.hpp). Three names differ from the kinds that lead to them: readPage,
// downloadPageImages and scrollPage.
enum class BrowserCommandName : std::uint8_t { TARMEL_LOCAL_REQUEST_KINDS(TARMEL_LK_COMMAND_ENUMERATOR) };

constexpr auto json_description(json::tag<BrowserCommandName>) {
  return json::enumeration<BrowserCommandName>("BrowserCommandName"
                                                   TARMEL_LOCAL_REQUEST_KINDS(TARMEL_LK_COMMAND_NAME));
}

// The two variants of a BridgeCommand (declared outside it so that their member
// defaults are known where the variant needs them).
struct BrowserCommandMessage {
  std::string request_id;
  BrowserCommandName command = BrowserCommandName::ReadPage;
  // Always an object as built here; the host builds listSessions with {} itself.
  json::JsonValue params = json::JsonValue::object();
  friend bool operator==(const BrowserCommandMessage&, const BrowserCommandMessage&) = default;
};

struct PongMessage {
  std::string request_id;  // the ping's, unchanged
  std::uint64_t ts_ms = 0;
  friend bool operator==(const PongMessage&, const PongMessage&) = default;
};

// One native message to the extension. Written with json::to_compact: `type` first,
// then the variant's members in declared order; `params` is a JSON value, so its
// keys come out sorted at every depth.
struct BridgeCommand {
  using Command = BrowserCommandMessage;
  using Pong = PongMessage;

  using Kind = std::variant<Command, Pong>;
  Kind kind;

  // The constructors, one per command of a local request kind but listSessions (which
  // the host builds itself): read_page, download_images, capture_screenshot,
  // get_actionable_elements, get_page_regions, perform_action, scroll_page,
  // wait_for_visual_change, bind_tab and unbind_tab take the request record, which
  // becomes `params` as a JSON value; they fail only if writing the record failed,
  // which the records here cannot make happen. close_session(id, session_id) gives
  // params {"sessionId": id}, the id exactly as given (an empty one too); list_tabs(id)
  // gives params {}.
  TARMEL_LOCAL_REQUEST_KINDS(TARMEL_LK_CONSTRUCTOR_DECL)

  friend bool operator==(const BridgeCommand&, const BridgeCommand&) = default;
};

constexpr auto json_description(json::tag<BridgeCommand>) {
  using json::key;
  using json::variant;
  using C = BridgeCommand;
  return json::variant_union<C>(
      "BridgeCommand", "type", &C::kind,
      variant<C::Command>("command", "Command", key("requestId", &C::Command::request_id),
                          key("command", &C::Command::command), key("params", &C::Command::params)),
      variant<C::Pong>("pong", "Pong", key("requestId", &C::Pong::request_id), key("tsMs", &C::Pong::ts_ms)));
}

}  // namespace tarmel::protocol

// Built once, in extension.cpp.
namespace tarmel::json {
TARMEL_JSON_CODEC(extern, protocol::ExtensionMessage);
TARMEL_JSON_CODEC(extern, protocol::BridgeCommand);
}  // namespace tarmel::json

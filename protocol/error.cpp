/*
 * Builds the display and debug texts of a BridgeError from its row in the code table, and
 * instantiates here the JSON codec the header declares extern.
 */
#include "protocol/error.hpp"

#include "json/writer.hpp"

namespace tarmel::protocol {

std::string_view BridgeError::code_str() const { return info_of(code).code; }

std::string_view BridgeError::variant_name() const { return info_of(code).variant; }

std::string BridgeError::display() const {
  std::string s(info_of(code).display);
  // Sizes go out as decimal digits: payload_too_large(3, 2) gives "payload too large: 3 bytes
  // exceeds 2 byte cap".
  if (info_of(code).members == BridgeErrorMembers::sizes) {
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
  if (info_of(code).members == BridgeErrorMembers::sizes) {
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

namespace tarmel::json {
// The one instance behind the header's extern declaration.
TARMEL_JSON_CODEC(, protocol::BridgeError);
}  // namespace tarmel::json
